package hotlaunch.test;

/** A player whose current activity lacks the bridge's methods. */
public class BarePlayer {
    public static BareActivity currentActivity = new BareActivity();
}
