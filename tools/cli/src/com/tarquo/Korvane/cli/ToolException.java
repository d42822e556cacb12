package com.tarquo.Korvane.cli;

/**
 * A request the tool understood but could not carry out (a missing file, a file that is not
 * a JPEG, a folder it cannot read): one line on stderr and exit status 1.
 */
final class ToolException extends Exception {
    private static final long serialVersionUID = 1L;

    ToolException(String message) {
        super(message);
    }
}
