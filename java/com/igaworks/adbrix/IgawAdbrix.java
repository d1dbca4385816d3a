// The ADBrix class of the IGAWorks SDK on the desktop: every call is recorded, nothing is sent.
package com.igaworks.adbrix;

import com.veskworks.tracking.TrackingLog;

public final class IgawAdbrix {
    private IgawAdbrix() {}

    public static void firstTimeExperience(String name) {
        TrackingLog.record("IgawAdbrix.firstTimeExperience", name);
    }

    public static void firstTimeExperience(String name, String param) {
        TrackingLog.record("IgawAdbrix.firstTimeExperience", name, param);
    }

    public static void retention(String name) {
        TrackingLog.record("IgawAdbrix.retention", name);
    }

    public static void retention(String name, String param) {
        TrackingLog.record("IgawAdbrix.retention", name, param);
    }

    public static void buy(String name) {
        TrackingLog.record("IgawAdbrix.buy", name);
    }

    public static void buy(String name, String param) {
        TrackingLog.record("IgawAdbrix.buy", name, param);
    }
}
