package hotlaunch.test;

/** Stands in for the engine's Android player class with its static current-activity field. */
public class TestPlayer {
    public static TestActivity currentActivity;

    /** Sets the current activity: "normal", "throwing", or null for none. */
    public static void install(String kind) {
        if (kind == null) {
            currentActivity = null;
        } else if (kind.equals("throwing")) {
            currentActivity = new ThrowingActivity();
        } else {
            currentActivity = new TestActivity();
        }
    }
}
