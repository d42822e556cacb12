package misuse;

import java.lang.management.ManagementFactory;
import java.util.Arrays;

/** Java 8 API that Android lacks, and one member the allowlist does not know. */
final class Desktop {
    static long uptime() {
        return ManagementFactory.getRuntimeMXBean().getUptime();
    }

    static void sort(int[] values) {
        Arrays.parallelSort(values);
    }
}
