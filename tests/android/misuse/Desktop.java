package misuse;

import java.lang.management.ManagementFactory;
import java.util.zip.CRC32;

/** Java 8 API that Android lacks, and a class the allowlist does not know. */
final class Desktop {
    static long uptime() {
        return ManagementFactory.getRuntimeMXBean().getUptime();
    }

    static long checksum(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return crc.getValue();
    }
}
