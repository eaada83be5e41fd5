package hotlaunch.test;

/** An activity whose methods fail. */
public class ThrowingActivity extends TestActivity {
    @Override
    public String getPropertiesValue(String key) {
        record("ThrowingActivity.getPropertiesValue(" + key + ")");
        throw new IllegalStateException("no channel for " + key);
    }

    @Override
    public void shushuReport(String eventName, String eventValue) {
        record("ThrowingActivity.shushuReport(" + eventName + "|" + eventValue + ")");
        throw new UnsupportedOperationException("reports are switched off");
    }
}
