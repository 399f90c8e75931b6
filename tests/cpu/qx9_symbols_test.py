"""scripts/qx9_symbols.py: bcc's map and listing, nasm's map, the ELF written."""
import os
import shutil
import subprocess
import tempfile
import unittest

import qx9_symbols

COLUMN = 48


def comment(text):
    return "00000".ljust(COLUMN) + text


def label(value, name):
    return ("00000" + " " * 23 + f"{value:08X}>").ljust(COLUMN) + name + ":"


def code(offset, hex_bytes, text):
    return (f"00000 {offset:04X}           {hex_bytes}").ljust(COLUMN) + text


# A function whose while loop's test bcc writes after the next line's comment,
# then a function written in an #asm block.
LISTING = "\n".join([
    comment('! 1 # 1 "/src/loop.c"'),
    comment("! 3 int count(n)"),
    comment("! 4 {"),
    label(0, "_count"),
    comment("! 5   while (n > 0) {"),
    code(0x0, "55", "push\tbp"),
    code(0x1, "89E5", "mov\tbp,sp"),
    code(0x3, "57", "push\tdi"),
    code(0x4, "56", "push\tsi"),
    code(0x5, "EB           03", "jmp .2"),
    label(7, ".3"),
    comment("! 6     --n;"),
    code(0x7, "FF4E         04", "dec\t4[bp]"),
    comment("! 7   }"),
    comment("! 8   return n;"),
    label(0xA, ".2"),
    code(0xA, "8B46         04", "mov\tax,4[bp]"),
    code(0xD, "85C0", "test\tax,ax"),
    code(0xF, "7F           F6", "jg \t.3"),
    label(0x11, ".1"),
    code(0x11, "8B46         04", "mov\tax,4[bp]"),
    code(0x14, "5E", "pop\tsi"),
    code(0x15, "5F", "pop\tdi"),
    code(0x16, "5D", "pop\tbp"),
    code(0x17, "C3", "ret"),
    comment("! 9 }"),
    comment("! 10 #asm"),
    label(0x18, "_ports"),
    code(0x18, "EC", "in al,dx"),
    code(0x19, "C3", "ret"),
    comment("! 14 endasm"),
    code(0x0, "", ".data"),
    code(0x0, "01", ".byte 1"),
])

MAP = """\
                crt0               startup  0  00000100  R N
                loop                _count  0  00000120  R
                loop                _ports  0  00000138  R
                loop              _counter  3  00000010  r
                loop                    .5  3  00000012  r
               msdos              __segoff  0  00000020  R
               msdos            write.off  0  00000004  a
Total memory used: 00001000
"""

NASM_MAP = """\
- NASM Map file ---------------------------------------------------------------

---- No Section ---------------------------------------------------------------

Value     Name
00000043  RP_CGI_BYTES

---- Section .text ------------------------------------------------------------

Real              Virtual           Name
             100               100  start
             103               103  page
             177               177  spin.again
             300               300  counter
"""


def program_of(map_text, listing=None):
    program = qx9_symbols.Program()
    qx9_symbols.read_bcc_map(map_text, program)
    if listing is not None:
        qx9_symbols.read_listing(listing, "loop", program)
    return program


class BccMapTest(unittest.TestCase):
    def test_functions_and_data_by_their_c_names_with_ds_after_the_text(self):
        program = program_of(MAP)
        self.assertEqual(program.functions, [("startup", 0x100, "crt0", True), ("count", 0x120, "loop", True),
                                             ("ports", 0x138, "loop", True)])
        self.assertEqual(program.data, [("counter", 0x10, False)])
        self.assertEqual(program.data_base, 0x200)
        self.assertEqual(program.text_end, 0x200)

    def test_a_map_without_segoff_is_refused(self):
        with self.assertRaises(ValueError):
            program_of("                loop                _count  0  00000120  R\n")


class ListingTest(unittest.TestCase):
    def rows(self):
        module = program_of(MAP, LISTING).modules["loop"]
        self.assertEqual(module.files, ["/src/loop.c"])
        return module.sequences

    def test_the_prologue_is_the_head_the_loop_test_its_line_and_asm_has_none(self):
        self.assertEqual(self.rows(), [([(0x120, 1, 4),     # push bp .. push si: the head's line
                                         (0x125, 1, 5),     # jmp to the test
                                         (0x127, 1, 6),     # --n
                                         (0x12A, 1, 5),     # the test, written after "! 8"
                                         (0x131, 1, 8)],    # return n
                                        0x138)])            # the #asm function has no lines

    def test_a_listing_without_the_modules_labels_in_the_map_adds_nothing(self):
        program = program_of(MAP.replace("_count", "_other").replace("_ports", "_more"), LISTING)
        self.assertEqual(program.modules, {})


class NasmMapTest(unittest.TestCase):
    def test_labels_but_local_ones_and_constants_end_at_the_last(self):
        program = qx9_symbols.Program()
        qx9_symbols.read_nasm_map(NASM_MAP, program)
        self.assertEqual([f[:2] for f in program.functions], [("start", 0x100), ("page", 0x103), ("counter", 0x300)])
        self.assertEqual(program.text_end, 0x301)


@unittest.skipIf(shutil.which("readelf") is None, "no readelf")
class ElfTest(unittest.TestCase):
    def readelf(self, *options):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "loop.elf")
            with open(path, "wb") as f:
                f.write(qx9_symbols.elf(program_of(MAP, LISTING)))
            return subprocess.run(["readelf", "-W", *options, path], check=True, capture_output=True,
                                  text=True).stdout

    def test_symbols_lie_at_cs_offsets_and_data_after_the_text(self):
        symbols = {fields[-1]: fields[1:4] for fields in map(str.split, self.readelf("-s").splitlines())
                   if len(fields) == 8 and fields[0].endswith(":")}
        self.assertEqual(symbols["count"], ["00000120", "24", "FUNC"])
        self.assertEqual(symbols["ports"], ["00000138", "200", "FUNC"])  # to the text's end
        self.assertEqual(symbols["counter"], ["00000210", "0", "OBJECT"])

    def test_the_line_records_are_the_listings(self):
        rows = [line.split()[1:3] for line in self.readelf("--debug-dump=decodedline").splitlines()
                if line.startswith("/src/loop.c")]
        self.assertEqual(rows, [["4", "0x120"], ["5", "0x125"], ["6", "0x127"], ["5", "0x12a"], ["8", "0x131"],
                                ["-", "0x138"]])


if __name__ == "__main__":
    unittest.main()
