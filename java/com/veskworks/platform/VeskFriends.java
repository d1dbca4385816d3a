// The device services on the desktop: device facts and network state from settings, photos from a folder, a
// fixed location, SMS and MMS written to an outbox folder, notifications logged, permissions by setting.
package com.veskworks.platform;

import engine.EngineActivity;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The platform singleton that native code calls. Settings are Java system properties named
 * "veskfriends.NAME", read at each call, with desktop defaults. Every call is recorded (the last 256, see
 * {@link #recordedCalls}). Asynchronous results are handed to the GL thread of the current activity; without
 * one they wait for {@link #deliverPending}, which runs them on the caller's thread.
 *
 * Contacts, phone numbers and e-mail addresses are never printed, and the outbox keeps a recipient only as
 * its SHA-256 digest.
 */
public final class VeskFriends {
    private static final int RECORD_LIMIT = 256;
    private static final VeskFriends INSTANCE = new VeskFriends();
    /** Where a selected or taken photo is put, below the data folder. */
    public static final String PHOTO_RESULT = "veskfriends/pic/photo.png";

    private final ArrayDeque<String> calls = new ArrayDeque<>();
    private final List<Runnable> pending = new ArrayList<>();
    private final Set<String> grantedOnRequest = new HashSet<>();
    private volatile VeskFriendsInterfaceForCpp receiver;
    private int outboxCount;
    private int backgroundTasks;
    private boolean keepScreenOn;
    private boolean googlePlayConnected;
    private String pushConnectionInfo = "";

    private VeskFriends() {}

    public static VeskFriends getInstance() {
        return INSTANCE;
    }

    // ---- machinery ----

    void setReceiver(VeskFriendsInterfaceForCpp receiver) {
        this.receiver = receiver;
    }

    /** The handle of the receiver results go to; 0 when native code has made none. */
    public static long receiverHandle() {
        VeskFriendsInterfaceForCpp current = INSTANCE.receiver;
        return current == null ? 0 : current.handle();
    }

    /** The calls received so far (the last 256), oldest first, as "method(arg, ...)". */
    public static String[] recordedCalls() {
        synchronized (INSTANCE.calls) {
            return INSTANCE.calls.toArray(new String[0]);
        }
    }

    public static void clearRecordedCalls() {
        synchronized (INSTANCE.calls) {
            INSTANCE.calls.clear();
        }
    }

    /** Runs the results waiting for a GL thread on the calling thread; returns how many ran. */
    public static int deliverPending() {
        List<Runnable> due;
        synchronized (INSTANCE.pending) {
            due = new ArrayList<>(INSTANCE.pending);
            INSTANCE.pending.clear();
        }
        for (Runnable result : due) result.run();
        return due.size();
    }

    /** A push message from the notification service: reaches the game as a remote notification. */
    public static void receiveRemoteNotification(String payload) {
        INSTANCE.post(receiver -> receiver.remoteNotificationReceived(payload));
    }

    private interface Result {
        void deliver(VeskFriendsInterfaceForCpp receiver);
    }

    // The receiver is read when the result is delivered: a result never goes to a replaced one.
    private void post(Result result) {
        Runnable delivery = () -> {
            VeskFriendsInterfaceForCpp current = receiver;
            if (current != null) result.deliver(current);
        };
        EngineActivity activity = EngineActivity.current();
        if (activity != null) {
            activity.getRenderer().queueEvent(delivery);
            return;
        }
        synchronized (pending) {
            pending.add(delivery);
        }
    }

    private void record(String method, Object... args) {
        StringBuilder line = new StringBuilder(method).append('(');
        for (int i = 0; i < args.length; ++i) {
            if (i > 0) line.append(", ");
            line.append(args[i]);
        }
        line.append(')');
        synchronized (calls) {
            if (calls.size() == RECORD_LIMIT) calls.removeFirst();
            calls.addLast(line.toString());
        }
    }

    private static String setting(String name, String fallback) {
        return System.getProperty("veskfriends." + name, fallback);
    }

    private static Set<String> settingList(String name) {
        String value = setting(name, "");
        Set<String> items = new HashSet<>();
        for (String item : value.split(",")) {
            if (!item.isBlank()) items.add(item.trim());
        }
        return items;
    }

    private static boolean online() {
        return !setting("network", "online").equals("offline");
    }

    private static Path dataFolder() {
        String configured = setting("data", "");
        if (!configured.isEmpty()) return Path.of(configured);
        EngineActivity activity = EngineActivity.current();
        return Path.of(activity != null && !activity.getWritablePath().isEmpty() ? activity.getWritablePath() : ".");
    }

    private static Path photoFolder() {
        String configured = setting("photos", "");
        return configured.isEmpty() ? dataFolder().resolve("photos") : Path.of(configured);
    }

    private static Path outboxFolder() {
        String configured = setting("outbox", "");
        return configured.isEmpty() ? dataFolder().resolve("veskfriends/etc/outbox") : Path.of(configured);
    }

    static String digest(String text) {
        try {
            byte[] hash = MessageDigest.getInstance("SHA-256").digest(
                    (text == null ? "" : text).getBytes(StandardCharsets.UTF_8));
            StringBuilder hex = new StringBuilder();
            for (byte b : hash) hex.append(String.format("%02x", b));
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    // ---- device facts ----

    public String getPackageName() {
        record("getPackageName");
        return setting("package", "com.veskworks.game");
    }

    public String getEmailAddress() {
        record("getEmailAddress");
        return setting("email", "player@example.com");
    }

    public String getOSVersion() {
        record("getOSVersion");
        return setting("os", "Android 4.4 (desktop)");
    }

    public String getDeviceModel() {
        record("getDeviceModel");
        return setting("model", "Desktop");
    }

    public String getCurrentAppVersion() {
        record("getCurrentAppVersion");
        return setting("appversion", "1.0");
    }

    public String getDeviceId() {
        record("getDeviceId");
        return setting("deviceid", "desktop-0001");
    }

    public String getPhoneNumber() {
        record("getPhoneNumber");
        return setting("phone", "+82-10-0000-0000");
    }

    public String getSimCountry() {
        record("getSimCountry");
        return setting("simcountry", "kr");
    }

    public String getNetworkOperatorName() {
        record("getNetworkOperatorName");
        return online() ? setting("operatorname", "Desktop Mobile") : "";
    }

    public String getNetworkOperator() {
        record("getNetworkOperator");
        return online() ? setting("operator", "45005") : "";
    }

    public String getSimOperatorName() {
        record("getSimOperatorName");
        return setting("simoperatorname", "Desktop Mobile");
    }

    public String getSimOperator() {
        record("getSimOperator");
        return setting("simoperator", "45005");
    }

    /** The address book as a JSON array of {"name", "phone"}. */
    public String getContactList() {
        record("getContactList");
        return setting("contacts",
                "[{\"name\":\"Mina\",\"phone\":\"+82-10-1111-2222\"},{\"name\":\"Joon\",\"phone\":\"+82-10-3333-4444\"}]");
    }

    public String getUpdateURL() {
        record("getUpdateURL");
        return setting("updateurl", "");
    }

    // Spelled so: the name native code looks up.
    public String getExternalStroagePath() {
        record("getExternalStroagePath");
        return dataFolder().resolve("external").toString();
    }

    public String getLaunchInfo() {
        record("getLaunchInfo");
        return setting("launchinfo", "");
    }

    public void removeLaunchInfo() {
        record("removeLaunchInfo");
    }

    public void loadLineServiceProperties() {
        record("loadLineServiceProperties");
    }

    // ---- notifications ----

    public void pubLocalNoti(String text, double seconds) {
        record("pubLocalNoti", text, seconds);
        System.out.println("[notifications] local in " + seconds + " s: " + text);
    }

    public void removeAllLocalNoti() {
        record("removeAllLocalNoti");
        System.out.println("[notifications] local removed");
    }

    public void setPushConnectionInfo(String a, String b, String c) {
        record("setPushConnectionInfo", a, b, c);
        pushConnectionInfo = a + "," + b + "," + c;
    }

    public String pushConnectionInfo() {
        return pushConnectionInfo;
    }

    public void registerGCM() {
        record("registerGCM");
        System.out.println("[notifications] remote registered");
    }

    public void unregisterGCM() {
        record("unregisterGCM");
        System.out.println("[notifications] remote unregistered");
    }

    public void registerBaiduPushService() {
        record("registerBaiduPushService");
    }

    // ---- photos and location ----

    // The first image of the photo folder, by name, copied to PHOTO_RESULT; false when there is none.
    private boolean pickPhoto() {
        Path folder = photoFolder();
        List<Path> photos = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder, "*.png")) {
            for (Path entry : entries) {
                if (Files.isRegularFile(entry)) photos.add(entry);
            }
        } catch (IOException e) {
            return false;
        }
        if (photos.isEmpty()) return false;
        photos.sort(null);
        Path target = dataFolder().resolve(PHOTO_RESULT);
        try {
            Files.createDirectories(target.getParent());
            Path partial = target.resolveSibling("photo.png.part");
            Files.copy(photos.get(0), partial, StandardCopyOption.REPLACE_EXISTING);
            Files.move(partial, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            return true;
        } catch (IOException e) {
            System.out.println("[device] cannot copy the photo: " + e.getMessage());
            return false;
        }
    }

    public void selectPhoto(int width, int height) {
        record("selectPhoto", width, height);
        boolean ok = pickPhoto();
        post(receiver -> receiver.selectPhotoResult(ok));
    }

    public void takePhoto(int width, int height) {
        record("takePhoto", width, height);
        boolean ok = pickPhoto();
        post(receiver -> receiver.selectPhotoResult(ok));
    }

    public boolean addImageToAlbum(String path) {
        record("addImageToAlbum", path);
        if (path == null) return false;
        Path source = Path.of(path);
        if (!Files.isRegularFile(source)) return false;
        try {
            Files.createDirectories(photoFolder());
            Files.copy(source, photoFolder().resolve(source.getFileName()), StandardCopyOption.REPLACE_EXISTING);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    /** Fills location[0], location[1] (latitude, longitude) from the setting "location" ("off": none). */
    public boolean getLocation(double[] location) {
        record("getLocation", location == null ? "null" : "double[" + location.length + "]");
        String value = setting("location", "37.5665,126.9780");
        if (location == null || location.length < 2 || value.equals("off")) return false;
        String[] parts = value.split(",");
        try {
            location[0] = Double.parseDouble(parts[0].trim());
            location[1] = Double.parseDouble(parts[1].trim());
        } catch (RuntimeException e) {
            return false;
        }
        return true;
    }

    /** The fixed location has an address; anywhere else has none (an empty text). */
    public void revGeoCoding(int requestId, double latitude, double longitude) {
        record("revGeoCoding", requestId, latitude, longitude);
        boolean known = Math.abs(latitude - 37.5665) < 0.01 && Math.abs(longitude - 126.9780) < 0.01;
        String address = known ? setting("address", "Jung-gu, Seoul") : "";
        post(receiver -> receiver.revGeoCodingResult(requestId, address));
    }

    // ---- messages ----

    public boolean getSMSAvailability() {
        record("getSMSAvailability");
        return online() && !setting("sms", "on").equals("off");
    }

    // One file a message: "to-sha256:" the recipient's digest, then the lines of the message.
    private boolean writeOutbox(String kind, String recipient, String... lines) {
        if (!online()) return false;
        StringBuilder text = new StringBuilder("to-sha256: ").append(digest(recipient)).append('\n');
        for (String line : lines) text.append(line == null ? "" : line).append('\n');
        try {
            Path folder = outboxFolder();
            Files.createDirectories(folder);
            int number;
            synchronized (this) {
                number = ++outboxCount;
            }
            Path target = folder.resolve(String.format("%s-%03d.txt", kind, number));
            Path partial = folder.resolve(target.getFileName() + ".part");
            Files.writeString(partial, text.toString(), StandardCharsets.UTF_8);
            Files.move(partial, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            return true;
        } catch (IOException e) {
            System.out.println("[device] cannot write to the outbox: " + e.getMessage());
            return false;
        }
    }

    public void sendSMS(String number, String text) {
        record("sendSMS", number, text);
        boolean ok = writeOutbox("sms", number, text);
        post(receiver -> receiver.sendSMSResult(ok));
    }

    public boolean sendMMS(String number, String subject, String text, String imagePath) {
        record("sendMMS", number, subject, text, imagePath);
        boolean ok = writeOutbox("mms", number, subject, text, imagePath);
        post(receiver -> receiver.sendMMSResult(ok));
        return ok;
    }

    public void sendEmail(String address, String subject, String body) {
        record("sendEmail", address, subject, body);
        writeOutbox("email", address, subject, body);
    }

    public String checkNicknameValidity(String nickname) {
        record("checkNicknameValidity", nickname);
        if (nickname == null || nickname.isEmpty()) return "empty";
        if (nickname.codePointCount(0, nickname.length()) > 12) return "too long";
        for (int i = 0; i < nickname.length(); ) {
            int c = nickname.codePointAt(i);
            if (!Character.isLetterOrDigit(c)) return "invalid character";
            i += Character.charCount(c);
        }
        return "";
    }

    // ---- screen, pages, other applications ----

    public void startWebPage(String url) {
        record("startWebPage", url);
        System.out.println("[device] web page " + url);
    }

    public boolean isApplicationInstalled(String packageName) {
        record("isApplicationInstalled", packageName);
        return packageName != null && settingList("installed").contains(packageName);
    }

    public void launchAnotherApplication(String packageName) {
        record("launchAnotherApplication", packageName);
    }

    public void setKeepScreenOn() {
        record("setKeepScreenOn");
        keepScreenOn = true;
    }

    public void clearKeepScreenOn() {
        record("clearKeepScreenOn");
        keepScreenOn = false;
    }

    public boolean isKeepingScreenOn() {
        return keepScreenOn;
    }

    // ---- background tasks (the patch thread) ----

    public void beginBackgroundTask() {
        record("beginBackgroundTask");
        synchronized (this) {
            ++backgroundTasks;
        }
        System.out.println("[device] background task begun");
    }

    public void endBackgroundTask(boolean ok) {
        record("endBackgroundTask", ok);
        synchronized (this) {
            if (backgroundTasks > 0) --backgroundTasks;
        }
        System.out.println("[device] background task ended (" + (ok ? "ok" : "failed") + ")");
    }

    public synchronized int openBackgroundTasks() {
        return backgroundTasks;
    }

    // ---- Facebook and Google Play Games ----

    public boolean facebookAppInvite(String appLink, String previewImage) {
        record("facebookAppInvite", appLink, previewImage);
        boolean ok = online();
        post(receiver -> receiver.facebookAppInviteResult(ok ? 0 : -1, ok ? "sent" : ""));
        return ok;
    }

    public boolean connectGooglePlayServices() {
        record("connectGooglePlayServices");
        boolean ok = online();
        synchronized (this) {
            googlePlayConnected = ok;
        }
        post(receiver -> receiver.googlePlayConnected(ok, ok));
        return ok;
    }

    public synchronized boolean isGooglePlayServicesConnected() {
        record("isGooglePlayServicesConnected");
        return googlePlayConnected;
    }

    public synchronized boolean googlePlayServicesDisplayAchievements() {
        record("googlePlayServicesDisplayAchievements");
        return googlePlayConnected;
    }

    public synchronized boolean googlePlayServicesDisplayQuests() {
        record("googlePlayServicesDisplayQuests");
        return googlePlayConnected;
    }

    public synchronized boolean googlePlayServicesAchievementsUnlock(String id) {
        record("googlePlayServicesAchievementsUnlock", id);
        return googlePlayConnected && id != null;
    }

    public synchronized boolean googlePlayServicesIncrementalAchievementsUnlock(String id, int steps) {
        record("googlePlayServicesIncrementalAchievementsUnlock", id, steps);
        return googlePlayConnected && id != null && steps > 0;
    }

    public synchronized boolean googlePlayServicesProceedEvent(String id, int count) {
        record("googlePlayServicesProceedEvent", id, count);
        return googlePlayConnected && id != null && count > 0;
    }

    // ---- permissions: "permissions" lists the granted ones, "permissions.onrequest" those a request grants,
    // "permissions.rationale" those that want an explanation first ----

    private boolean granted(String permission) {
        synchronized (grantedOnRequest) {
            if (grantedOnRequest.contains(permission)) return true;
        }
        return settingList("permissions").contains(permission);
    }

    public boolean IsPermissionGranted(String permission) {
        record("IsPermissionGranted", permission);
        return permission != null && granted(permission);
    }

    public boolean ShouldShowRequestPermissionRationale(String permission) {
        record("ShouldShowRequestPermissionRationale", permission);
        return permission != null && !granted(permission) && settingList("permissions.rationale").contains(permission);
    }

    public void RequestPermission(String permission) {
        record("RequestPermission", permission);
        boolean ok = permission != null
                && (granted(permission) || settingList("permissions.onrequest").contains(permission));
        if (ok) {
            synchronized (grantedOnRequest) {
                grantedOnRequest.add(permission);
            }
        }
        post(receiver -> receiver.requestPermissionResult(ok));
    }

    /** The settings page of a package; the user comes back with whatever the settings grant. */
    public void ShowManagePackage(String packageName) {
        record("ShowManagePackage", packageName);
        boolean ok = !settingList("permissions").isEmpty();
        post(receiver -> receiver.managePermissionResult(ok));
    }

    /** For tests: forgets the permissions requests granted and the Google Play connection. */
    public static void reset() {
        synchronized (INSTANCE.grantedOnRequest) {
            INSTANCE.grantedOnRequest.clear();
        }
        synchronized (INSTANCE) {
            INSTANCE.googlePlayConnected = false;
            INSTANCE.backgroundTasks = 0;
        }
        synchronized (INSTANCE.pending) {
            INSTANCE.pending.clear();
        }
        clearRecordedCalls();
    }
}
