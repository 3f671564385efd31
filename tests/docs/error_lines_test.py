#!/usr/bin/env python3
"""The error-line finder and the documentation check on small sources."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import error_lines  # noqa: E402


class FindsErrorLines(unittest.TestCase):
    CASES = [
        ("direct literal",
         'void f() { putstr("Błąd transmisji do kasy"_cp, 1); }',
         ["Błąd transmisji do kasy"]),
        ("a screen message is not an error line",
         'void f() { putstr("Proszę czekać"_cp, 0); putnstr("abc", 3); }',
         []),
        ("either side of a conditional",
         'void f() { putstr(bX ? "Jeden"_cp : "Dwa"_cp, 1); putstr(b ? "Ekran"_cp : "x", 0); }',
         ["Jeden", "Dwa"]),
        ("plain literal without _cp",
         'void f() { putstr("Plain line", 1); }',
         ["Plain line"]),
        ("register-code table",
         'const Row k[] = {\n    {1, "Pierwszy"_cp, 1},\n    {-110, "Drugi"_cp, 0},\n    {13, nullptr, 0},\n};',
         ["Pierwszy", "Drugi"]),
        ("composed with snprintf, the format left out",
         'void f() {\n    char cLine[64];\n    std::snprintf(cLine, sizeof cLine, "%s%04d", "Błąd kasy: kod "_cp, 5);\n'
         '    putstr(cLine, 1);\n}',
         ["Błąd kasy: kod "]),
        ("composed with strcpy",
         'void f() {\n    char cMsg[64];\n    std::strcpy(cMsg, "Niedozwolona stawka "_cp);\n    putstr(cMsg, 1);\n}',
         ["Niedozwolona stawka "]),
        ("a buffer filled in another function does not count",
         'void g() {\n    std::strcpy(cMsg, "Inna funkcja"_cp);\n}\nvoid f() {\n    putstr(cMsg, 1);\n}',
         []),
        ("a wrapper that writes its parameter",
         'void vFail(const char* cText) {\n    putstr(cText, 1);\n}\nvoid f() {\n    vFail("Przerwano"_cp);\n}',
         ["Przerwano"]),
        ("help lines and comments are not error lines",
         '// putstr("Komentarz"_cp, 1);\nvoid help() {\n    static const char* const c[] = {" HELP"_cp};\n}\n'
         '/* putstr("Blok"_cp, 1); */',
         []),
        ("parentheses and quotes inside the literal",
         'void f() { putstr("Zbiór (pełny), \\"x\\""_cp, 1); }',
         ['Zbiór (pełny), "x"']),
    ]

    def test_cases(self):
        for name, source, expected in self.CASES:
            with self.subTest(name):
                found = [text for text, _ in error_lines.error_lines_of(source)]
                self.assertEqual(sorted(found), sorted(expected))


class ChecksTheDocs(unittest.TestCase):
    def tree(self, source, markdown, manual):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        root = pathlib.Path(scratch.name)
        (root / "trevok").mkdir()
        (root / "wspolne").mkdir()
        (root / "docs").mkdir()
        (root / "trevok" / "error.cpp").write_text(source, encoding="utf-8")
        (root / "wspolne" / "port.cpp").write_text('void p() { putstr("Wspólna"_cp, 1); }', encoding="utf-8")
        (root / "docs" / "trevok.md").write_text(markdown, encoding="utf-8")
        (root / "docs" / "trevok.1").write_text(manual, encoding="utf-8")
        return root

    def missing(self, root):
        return sorted((text, document) for text, _, document in error_lines.missing(root, "trevok"))

    def test_all_documented(self):
        root = self.tree(
            'void f() { putstr("Brak odpowiedzi z kasy"_cp, 1); }\n'
            'void g() {\n    snprintf(c, 9, "%s%d", "Kod "_cp, 1);\n    putstr(c, 1);\n}',
            "| `Brak odpowiedzi z kasy` | x |\n| `Kod NNNN` | y |\n| `Wspólna` | z |\n",
            '.TP\n.B "Brak odpowiedzi z kasy"\n.TP\n.B "Kod NNNN"\n.TP\n.B Wspólna\n',
        )
        self.assertEqual(self.missing(root), [])

    def test_a_new_line_without_docs_is_reported(self):
        root = self.tree(
            'void f() { putstr("Stara"_cp, 1); putstr("Nowa"_cp, 1); }',
            "`Stara` `Wspólna`",
            '.B "Stara"\n.B "Wspólna"\n',
        )
        self.assertEqual(self.missing(root), [("Nowa", "docs/trevok.1"), ("Nowa", "docs/trevok.md")])

    def test_a_longer_line_does_not_cover_a_shorter_one(self):
        root = self.tree(
            'void f() { putstr("Brak odpowiedzi z kasy"_cp, 1); }',
            "`Błąd krytyczny: Brak odpowiedzi z kasy` `Wspólna`",
            '.B "Błąd krytyczny: Brak odpowiedzi z kasy"\n.B "Wspólna"\n',
        )
        self.assertEqual(
            self.missing(root),
            [("Brak odpowiedzi z kasy", "docs/trevok.1"), ("Brak odpowiedzi z kasy", "docs/trevok.md")],
        )

    def test_shared_lines_belong_to_every_driver_page(self):
        root = self.tree('void f() { putstr("Własna"_cp, 1); }', "`Własna`", '.B "Własna"\n')
        self.assertEqual(self.missing(root), [("Wspólna", "docs/trevok.1"), ("Wspólna", "docs/trevok.md")])

    def test_a_key_without_docs_is_reported(self):
        root = self.tree(
            'const char* k[] = {"FILE=", "BAUD="};\nvoid f() { bKeyAt(t, i, n, "ECR="); putstr("x=", 0); }',
            "| `FILE=` | ... |\n| `ECR=` | ... |\n`Wspólna`",
            '.B "Wspólna"\n',
        )
        self.assertEqual([key for key, _ in error_lines.missing_keys(root, "trevok")], ["BAUD="])

    def test_roff_escapes_are_read_as_text(self):
        root = self.tree(
            'void f() { putstr("Zbiór pełny-nie można"_cp, 1); }',
            "`Zbiór pełny-nie można` `Wspólna`",
            '.B "Zbiór pełny\\-nie można"\n.B "Wspólna"\n',
        )
        self.assertEqual(self.missing(root), [])


if __name__ == "__main__":
    unittest.main()
