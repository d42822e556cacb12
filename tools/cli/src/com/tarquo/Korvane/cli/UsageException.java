package com.tarquo.Korvane.cli;

/** A command line the tool cannot run: exit status 2, with a pointer to the help. */
final class UsageException extends Exception {
    private static final long serialVersionUID = 1L;

    /** The subcommand whose help to point at, or null for the tool's own. */
    final String command;

    UsageException(String command, String message) {
        super(message);
        this.command = command;
    }
}
