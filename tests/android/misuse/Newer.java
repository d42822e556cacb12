package misuse;

/** Java 11 API: does not compile for Java 8's library, so never reaches the allowlist. */
final class Newer {
    static boolean blank(String s) {
        return s.isBlank();
    }
}
