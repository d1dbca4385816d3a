// The bridge benchmark's baseline target: a static method of the bridge call's shape doing the same Java work.
import com.veskworks.platform.VeskFriends;

public final class BridgeBenchTarget {
    private BridgeBenchTarget() {}

    public static boolean isPermissionGranted(String permission) {
        return VeskFriends.getInstance().IsPermissionGranted(permission);
    }
}
