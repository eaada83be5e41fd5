package hotlaunch.test;

/** An activity without the methods the bridge calls. */
public class BareActivity {
}
