package hotlaunch.test;

/** Stands in for the app's Android activity: records every call the bridge makes. */
public class TestActivity {
    private static final StringBuilder LOG = new StringBuilder();
    private static String channel = "channel-42";

    public String getPropertiesValue(String key) {
        record(getClass().getSimpleName() + ".getPropertiesValue(" + key + ")");
        return channel;
    }

    public void shushuReport(String eventName, String eventValue) {
        record(getClass().getSimpleName() + ".shushuReport(" + eventName + "|" + eventValue + ")");
    }

    /** The answer of getPropertiesValue; null is allowed. */
    public static void setChannel(String value) {
        channel = value;
    }

    /** The calls so far, one per line, every char outside printable ASCII as a backslash-u escape; clears the log. */
    public static synchronized String takeLog() {
        String text = LOG.toString();
        LOG.setLength(0);
        return text;
    }

    static synchronized void record(String line) {
        for (int i = 0; i < line.length(); i++) {
            char c = line.charAt(i);
            if (c >= 0x20 && c <= 0x7E) {
                LOG.append(c);
            } else {
                LOG.append(String.format("\\u%04X", (int) c));
            }
        }
        LOG.append('\n');
    }
}
