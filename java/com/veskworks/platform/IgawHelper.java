// The application's helper beside the IGAWorks SDK: the install's referral key.
package com.veskworks.platform;

/** The referral key comes from the setting "igaw.referralkey" (a Java long; 0 when absent or unreadable). */
public final class IgawHelper {
    private static int calls;

    private IgawHelper() {}

    public static long getReferralKey() {
        synchronized (IgawHelper.class) {
            ++calls;
        }
        try {
            return Long.parseLong(System.getProperty("igaw.referralkey", "0").trim());
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    public static synchronized int referralKeyCalls() {
        return calls;
    }
}
