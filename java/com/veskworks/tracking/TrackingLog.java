// What the ad-tracking stand-ins received, shared by the PartyTrack and IGAWorks classes.
package com.veskworks.tracking;

import java.util.ArrayDeque;

/** The last 256 ad-tracking calls, oldest first, as "Class.method(arg, ...)"; nothing leaves the process. */
public final class TrackingLog {
    private static final int LIMIT = 256;
    private static final ArrayDeque<String> calls = new ArrayDeque<>();

    private TrackingLog() {}

    public static void record(String call, Object... args) {
        StringBuilder line = new StringBuilder(call).append('(');
        for (int i = 0; i < args.length; ++i) {
            if (i > 0) line.append(", ");
            line.append(args[i]);
        }
        line.append(')');
        synchronized (calls) {
            if (calls.size() == LIMIT) calls.removeFirst();
            calls.addLast(line.toString());
        }
    }

    public static String[] recorded() {
        synchronized (calls) {
            return calls.toArray(new String[0]);
        }
    }

    public static void clear() {
        synchronized (calls) {
            calls.clear();
        }
    }
}
