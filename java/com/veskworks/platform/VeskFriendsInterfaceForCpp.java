// The native side's receiver of device-service results: every result goes to native code with the handle
// the native side gave this object.
package com.veskworks.platform;

/**
 * Made by native code with the address of its result callback. The newest one made becomes the one
 * {@link VeskFriends} reports to, so an older object (of an application object that was replaced) is never
 * used again; native code checks the handle as well.
 */
public final class VeskFriendsInterfaceForCpp {
    private final long handle;

    public VeskFriendsInterfaceForCpp(long handle) {
        this.handle = handle;
        VeskFriends.getInstance().setReceiver(this);
    }

    long handle() {
        return handle;
    }

    void selectPhotoResult(boolean ok) {
        nativeOnSelectPhotoResult(handle, ok);
    }

    void revGeoCodingResult(int code, String text) {
        nativeOnRevGeoCodingResult(handle, code, text);
    }

    void sendSMSResult(boolean ok) {
        nativeOnSendSMSResult(handle, ok);
    }

    void sendMMSResult(boolean ok) {
        nativeOnSendMMSResult(handle, ok);
    }

    void requestPermissionResult(boolean granted) {
        nativeOnRequestPermissionResult(handle, granted ? 1 : 0);
    }

    void managePermissionResult(boolean granted) {
        nativeOnManagePermissionResult(handle, granted ? 1 : 0);
    }

    void googlePlayConnected(boolean connected, boolean signedIn) {
        nativeOnGooglePlayConnected(handle, connected, signedIn);
    }

    void facebookAppInviteResult(int code, String text) {
        nativeOnFacebookAppInviteResult(handle, code, text);
    }

    void remoteNotificationReceived(String payload) {
        nativeOnRemoteNotificationReceived(handle, payload);
    }

    private native void nativeOnSelectPhotoResult(long handle, boolean ok);

    private native void nativeOnRevGeoCodingResult(long handle, int code, String text);

    private native void nativeOnSendSMSResult(long handle, boolean ok);

    private native void nativeOnSendMMSResult(long handle, boolean ok);

    private native void nativeOnRequestPermissionResult(long handle, int granted);

    private native void nativeOnManagePermissionResult(long handle, int granted);

    private native void nativeOnGooglePlayConnected(long handle, boolean connected, boolean signedIn);

    private native void nativeOnFacebookAppInviteResult(long handle, int code, String text);

    private native void nativeOnRemoteNotificationReceived(long handle, String payload);
}
