package com.tarquo.Korvane.cli;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The arguments of one subcommand: switches ({@code --json}), options with a value
 * ({@code --jobs 4} or {@code --jobs=4}) and the operands, in any order; {@code --} ends
 * the options. Anything it does not know is a usage error naming the subcommand.
 */
final class Args {
    private final String command;
    private final Set<String> switches = new HashSet<>();
    private final Map<String, String> values = new HashMap<>();
    private final List<String> operands = new ArrayList<>();

    private Args(String command) {
        this.command = command;
    }

    /**
     * @param knownSwitches option names without a value, "--help" included by every caller
     * @param knownValued option names that take a value
     */
    static Args parse(String command, String[] argv, int from, Set<String> knownSwitches,
                      Set<String> knownValued) throws UsageException {
        Args a = new Args(command);
        boolean optionsEnd = false;
        for (int i = from; i < argv.length; i++) {
            String arg = argv[i];
            if (!optionsEnd && arg.equals("-h")) arg = "--help";
            if (optionsEnd || !arg.startsWith("--") || arg.equals("-")) {
                if (!optionsEnd && arg.startsWith("-") && arg.length() > 1 && !arg.equals("-")
                        && !isNumber(arg)) {
                    throw new UsageException(command, "unknown option " + arg);
                }
                a.operands.add(arg);
                continue;
            }
            if (arg.equals("--")) {
                optionsEnd = true;
                continue;
            }
            int eq = arg.indexOf('=');
            String name = eq < 0 ? arg : arg.substring(0, eq);
            if (knownValued.contains(name)) {
                String value;
                if (eq >= 0) {
                    value = arg.substring(eq + 1);
                } else if (i + 1 < argv.length) {
                    value = argv[++i];
                } else {
                    throw new UsageException(command, name + " needs a value");
                }
                a.values.put(name, value);
            } else if (knownSwitches.contains(name)) {
                if (eq >= 0) throw new UsageException(command, name + " takes no value");
                a.switches.add(name);
            } else {
                throw new UsageException(command, "unknown option " + name);
            }
        }
        return a;
    }

    /** Negative numbers are operands (rotate FILE -90), not options. */
    private static boolean isNumber(String s) {
        try {
            Integer.parseInt(s);
            return true;
        } catch (NumberFormatException e) {
            return false;
        }
    }

    boolean has(String name) {
        return switches.contains(name);
    }

    String value(String name) {
        return values.get(name);
    }

    List<String> operands() {
        return operands;
    }

    /** The operands, checked against the number the subcommand takes. */
    List<String> operands(int min, int max) throws UsageException {
        if (operands.size() < min) {
            throw new UsageException(command, "missing operand");
        }
        if (operands.size() > max) {
            throw new UsageException(command, "unexpected operand " + operands.get(max));
        }
        return operands;
    }

    /** A whole number from {@code lo} to {@code hi}, or the usage error that says why not. */
    int intValue(String name, int fallback, int lo, int hi) throws UsageException {
        String v = values.get(name);
        if (v == null) return fallback;
        try {
            int n = Integer.parseInt(v.trim());
            if (n >= lo && n <= hi) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageException(command, name + " wants a whole number from " + lo + " to " + hi
                + ", not '" + v + "'");
    }
}
