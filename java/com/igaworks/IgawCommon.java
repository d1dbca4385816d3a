// The IGAWorks SDK's common class on the desktop: every call is recorded, nothing is sent.
package com.igaworks;

import com.veskworks.tracking.TrackingLog;

public final class IgawCommon {
    private IgawCommon() {}

    public static void setUserId(String id) {
        TrackingLog.record("IgawCommon.setUserId", id);
    }

    public static void setAge(int age) {
        TrackingLog.record("IgawCommon.setAge", age);
    }

    public static void setGender(int gender) {
        TrackingLog.record("IgawCommon.setGender", gender);
    }
}
