package com.tarquo.Korvane;

import java.io.File;
import java.io.IOException;

/**
 * Run in a child JVM under another user by the permission tests, since root reads and
 * writes every file whatever its mode. Each argument is "operation:path"; one line is
 * printed per argument: the simple name of the exception the wrapper threw, or OK.
 */
final class OtherUserProbe {
    private OtherUserProbe() {}

    public static void main(String[] args) {
        for (String arg : args) {
            int colon = arg.indexOf(':');
            String op = arg.substring(0, colon), path = arg.substring(colon + 1);
            try {
                switch (op) {
                    case "read":
                        ExifParser.openForReading(path).close();
                        break;
                    case "rotate":
                        ExifParser.openForRotation(new File(path)).close();
                        break;
                    case "pictures":
                        FolderScanner.listPictures(path, 0);
                        break;
                    case "folders":
                        FolderScanner.listFolders(path, 0);
                        break;
                    case "time":
                        FolderScanner.lastModifiedSeconds(path);
                        break;
                    default:
                        throw new IllegalArgumentException(op);
                }
                System.out.println("OK");
            } catch (IOException | RuntimeException e) {
                System.out.println(e.getClass().getSimpleName());
            }
        }
    }
}
