// The PartyTrack SDK's entry class on the desktop: every call is recorded, nothing is sent.
package it.partytrack.sdk;

import com.veskworks.tracking.TrackingLog;

public final class Track {
    private Track() {}

    public static void disableAdvertisementOptimize() {
        TrackingLog.record("Track.disableAdvertisementOptimize");
    }

    public static void setOptionalParam(String key, String value) {
        TrackingLog.record("Track.setOptionalParam", key, value);
    }

    public static void event(String name) {
        TrackingLog.record("Track.event", "\"" + name + "\"");
    }

    public static void event(int id) {
        TrackingLog.record("Track.event", id);
    }

    public static void setDebugMode(boolean enabled) {
        TrackingLog.record("Track.setDebugMode", enabled);
    }

    public static void payment(String name, float price, String currency, int count) {
        TrackingLog.record("Track.payment", name, price, currency, count);
    }
}
