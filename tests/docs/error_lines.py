#!/usr/bin/env python3
"""Every error line a driver can write appears in its manual page.

An error line is a text that reaches error.dat through putstr(text, toFile)
with a toFile other than 0. The sources of a driver (its folder and wspolne/)
are searched for:
  - string literals passed directly: putstr("..."_cp, 1), also inside a
    conditional expression;
  - entries of message tables: {code, "..."_cp, ...} with a number first;
  - literals written into a buffer that the same function passes on:
    snprintf(cLine, ..., "..."_cp, ...) / strcpy(cMsg, "..."_cp) ... putstr(cLine, 1);
    a literal that ends in a blank starts a composed line ("Błąd kasy: kod "
    and the code after it);
  - calls of a function that hands its text parameter to putstr(param, 1).
Each must appear in docs/<driver>.md as a code span (`text`, or `text ...`
for a composed line) and in docs/<driver>.1 on a line of its own (.B "text").
Every drv.ini key the sources name (a literal such as "FILE=") must appear in
docs/<driver>.md as `FILE=`.

  error_lines.py ROOT [DRIVER ...]     exit 1 and a list when one is missing
"""
import pathlib
import re
import sys

DRIVERS = ("trevok", "sulvan", "prokea", "zentar")
SHARED = ("wspolne",)
SOURCE_SUFFIXES = (".cpp", ".h")


class Literal:
    def __init__(self, text, where):
        self.text = text
        self.where = where


def tokenize(source):
    """Comments dropped, each string literal (with its suffix) replaced by
    @N@; returns the code and the literals by number."""
    out = []
    literals = []
    last_end = -1
    i = 0
    n = len(source)
    line = 1
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            j = source.find("\n", i)
            i = n if j < 0 else j
            continue
        if source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += source.count("\n", i, j)
            out.append(" ")
            i = j
            continue
        if c == "'":
            j = i + 1
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            out.append("' '")
            i = j + 1
            continue
        if c == '"':
            j = i + 1
            text = []
            while j < n and source[j] != '"':
                if source[j] == "\\" and j + 1 < n:
                    text.append(source[j : j + 2])
                    j += 2
                else:
                    text.append(source[j])
                    j += 1
            j += 1
            suffix = re.match(r"_\w+", source[j:])
            if suffix:
                j += suffix.end()
            # Adjacent literals ("a" "b") are one text.
            if literals and last_end >= 0 and source[last_end:i].strip() == "":
                literals[-1].text += unescape("".join(text))
            else:
                literals.append(Literal(unescape("".join(text)), line))
                out.append("@%d@" % (len(literals) - 1))
            last_end = j
            i = j
            continue
        if c == "\n":
            line += 1
        out.append(c)
        i += 1
    return "".join(out), literals


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def matching_paren(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] in "([{":
            depth += 1
        elif code[k] in ")]}":
            depth -= 1
            if depth == 0:
                return k
    return -1


def split_args(text):
    args, depth, start = [], 0, 0
    for k, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:k])
            start = k + 1
    args.append(text[start:])
    return [a.strip() for a in args]


def calls(code, name):
    """(start, argument list) of every call of `name`."""
    for m in re.finditer(r"(?<![\w.>])%s\s*\(" % re.escape(name), code):
        close = matching_paren(code, m.end() - 1)
        if close > 0:
            yield m.start(), split_args(code[m.end() : close])


def literal_numbers(text):
    return [int(k) for k in re.findall(r"@(\d+)@", text)]


def to_file(args):
    return len(args) >= 2 and args[1] not in ("0", "false")


def function_start(code, pos):
    """Where the function around `pos` begins: after the last line that
    starts at column 0 with a closing brace, before pos."""
    k = code.rfind("\n}", 0, pos)
    return 0 if k < 0 else k + 2


def writers(code):
    """Names of functions that hand a const char* parameter to putstr(p, 1)."""
    found = set()
    for m in re.finditer(r"\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?\{", code):
        params = re.findall(r"const\s+char\s*\*\s*(?:const\s+)?(\w+)", m.group(2))
        if not params:
            continue
        body_end = matching_paren(code, m.end() - 1)
        body = code[m.end() : body_end]
        for _, args in calls(body, "putstr"):
            if to_file(args) and args[0] in params and m.group(1) != "putstr":
                found.add(m.group(1))
    return found


def error_lines_of(source):
    """The error-line texts of one source file: (text, line) pairs."""
    code, literals = tokenize(source)
    chosen = {}

    def take(number):
        chosen[number] = literals[number]

    sinks = ["putstr"] + sorted(writers(code))
    for sink in sinks:
        for start, args in calls(code, sink):
            if sink == "putstr" and not to_file(args):
                continue
            first = args[0] if args else ""
            numbers = literal_numbers(first if sink == "putstr" else ",".join(args))
            for k in numbers:
                take(k)
            if numbers or not re.fullmatch(r"\w+", first):
                continue
            # A buffer filled before the call, in the same function.
            begin = function_start(code, start)
            scope = code[begin:start]
            for fill in ("snprintf", "sprintf", "strcpy", "strcat", "strncpy", "strncat", "memcpy"):
                for _, fill_args in calls(scope, fill):
                    if fill_args and re.fullmatch(r"%s(\s*\+.*)?" % re.escape(first), fill_args[0]):
                        for arg in fill_args[1:]:
                            for k in literal_numbers(arg):
                                if "%" not in literals[k].text:
                                    take(k)
    # Message tables: {code, "text"_cp, ...} with a number first.
    for m in re.finditer(r"\{\s*-?\s*\d+\s*,\s*@(\d+)@", code):
        take(int(m.group(1)))
    return [(lit.text, lit.where) for lit in chosen.values() if lit.text.strip()]


def keys_of(source):
    """The drv.ini keys a source file names: literals such as "FILE="."""
    _, literals = tokenize(source)
    return [(lit.text, lit.where) for lit in literals if re.fullmatch(r"[A-Z]+=", lit.text)]


def driver_sources(root, driver):
    for folder in (driver,) + SHARED:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                yield path


def driver_keys(root, driver):
    keys = {}
    for path in driver_sources(root, driver):
        for key, where in keys_of(path.read_text(encoding="utf-8")):
            keys.setdefault(key, "%s:%d" % (path.relative_to(root), where))
    return keys


def driver_error_lines(root, driver):
    lines = {}
    for path in driver_sources(root, driver):
        for text, where in error_lines_of(path.read_text(encoding="utf-8")):
            lines.setdefault(text, "%s:%d" % (path.relative_to(root), where))
    return lines


def in_markdown(text, page):
    head = "`" + text.rstrip()
    if text != text.rstrip():  # a composed line: its start, then more
        return re.search(re.escape(head) + r"[ `]", page) is not None
    return head + "`" in page


def roff_plain(page):
    return page.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\").replace("\\&", "")


def in_manual_page(text, page):
    head = text.rstrip()
    for line in roff_plain(page).splitlines():
        m = re.match(r'\.B\s+"?(.*?)"?\s*$', line)
        if not m:
            continue
        shown = m.group(1)
        if shown == head or (text != head and shown.startswith(head + " ")):
            return True
    return False


def missing(root, driver):
    """(text, where, document) for each error line a document lacks."""
    docs = root / "docs"
    result = []
    for text, where in sorted(driver_error_lines(root, driver).items()):
        for name, present in ((driver + ".md", in_markdown), (driver + ".1", in_manual_page)):
            path = docs / name
            page = path.read_text(encoding="utf-8") if path.exists() else ""
            if not present(text, page):
                result.append((text, where, "docs/" + name))
    return result


def missing_keys(root, driver):
    """(key, where) for each drv.ini key that docs/<driver>.md does not name."""
    path = root / "docs" / (driver + ".md")
    page = path.read_text(encoding="utf-8") if path.exists() else ""
    return [(key, where) for key, where in sorted(driver_keys(root, driver).items())
            if "`%s`" % key not in page]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    drivers = argv[2:] or DRIVERS
    failures = 0
    for driver in drivers:
        for text, where, document in missing(root, driver):
            print('%s: error line "%s" (%s) is not in %s' % (driver, text, where, document))
            failures += 1
        for key, where in missing_keys(root, driver):
            print("%s: drv.ini key %s (%s) is not in docs/%s.md" % (driver, key, where, driver))
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
