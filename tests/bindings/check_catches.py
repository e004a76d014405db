#!/usr/bin/env python3
"""Each check of tools/check_bindings.py fails on declarations with one
fault put in, and names the fault: a field of the wrong width, a record
not packed, an argument of the wrong size, a result of the wrong width, a
wrong calling convention, an entry point bound to another export's name, a
missing export, a wrong ordinal, a helper that builds a constant text
wrongly, a text type that takes a string literal. And tools/gen_bindings.py
refuses a header or table it cannot map or whose facts disagree, naming
the fault, and reads the table alike whichever way its columns are named.

    check_catches.py --dir GENERATED --work DIR [the tool options of check_bindings.py]
"""
import argparse
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "tools" / "check_bindings.py"

# (language, what the fault is, file, pattern, replacement, what the check must say)
FAULTS = [
    ("csharp", "an int field made long", "Veltranova.cs", r"public int Number;", "public long Number;",
     "SaleRecord is 148 bytes"),
    ("csharp", "a record not packed", "Veltranova.cs",
     r"Pack = 1\)\]\n    public struct PafSaleRecord", "Pack = 8)]\n    public struct PafSaleRecord",
     "PafSaleRecord has Pack = 8"),
    ("csharp", "a double argument as float", "Veltranova.cs", r"AlteraPreco\(IntPtr nozzle, double price",
     "AlteraPreco(IntPtr nozzle, float price", "AlteraPreco: its arguments take 12 bytes, _AlteraPreco@16"),
    ("csharp", "an 8-bit result as int", "Veltranova.cs", r"extern byte AutorizaAbast\(",
     "extern int AutorizaAbast(", "AutorizaAbast: result i32, the header's u8"),
    ("csharp", "an entry point of another export", "Veltranova.cs", r'EntryPoint = "LePPL2"',
     'EntryPoint = "LePPL"', "LePPL2 binds to the entry 'LePPL'"),
    ("csharp", "an export left out", "Veltranova.cs",
     r'        \[DllImport\(Dll, EntryPoint = "Incrementa",[^\n]*\n[^\n]*\n', "",
     "Incrementa (ordinals [51]) is not declared"),
    ("csharp", "a name looked up loosely", "Veltranova.cs", r'(EntryPoint = "Ver",[^\n]*), ExactSpelling = true',
     r"\1", "Ver without ExactSpelling"),
    ("csharp", "an ordinal left out of the comment", "Veltranova.cs", r"// Ordinals 9, 21;", "// Ordinal 9;",
     "GetAbastecimento: ordinals [9] in the comment, [9, 21]"),
    ("csharp", "a constant text without its reference count", "Veltranova.cs",
     r"Marshal.WriteInt32\(block, 0, -1\);", "Marshal.WriteInt32(block, 0, 1);", "reference count -1"),
    ("pascal", "a constant text without its reference count", "Veltranova.pas", r"Buf.ref_count := -1;",
     "Buf.ref_count := 1;", "reference count -1"),
    ("pascal", "a LibString that takes a string literal", "Veltranova.pas", r"LibString = type Pointer;",
     "LibString = type PAnsiChar;", "a string literal where a LibString goes compiles"),
    ("csharp", "a LibString field as long (alike at 64 bits)", "Veltranova.cs",
     r"public IntPtr Duration;", "public long Duration;", "AbastVB.Duration is not a pointer here"),
    ("pascal", "a LibString field as Int64 (alike at 64 bits)", "Veltranova.pas", r"Duration: LibString;",
     "Duration: Int64;", "AbastVB.Duration is not a pointer here"),
    ("pascal", "an int field made Int64", "Veltranova.pas", r"Number: LongInt;", "Number: Int64;",
     "SaleRecord is 148 bytes"),
    ("pascal", "a record not packed", "Veltranova.pas", r"TFidIdentRecord = packed record",
     "TFidIdentRecord = record", "TFidIdentRecord is not a packed record"),
    ("pascal", "a counted string one short", "Veltranova.pas", r"Name: String\[20\];", "Name: String[19];",
     "VersionRecord is 58 bytes"),
    ("pascal", "a double argument as LongInt", "Veltranova.pas", r"price: Double; decimals: Byte\): Byte",
     "price: LongInt; decimals: Byte): Byte", "AlteraPreco: its arguments take 12 bytes"),
    ("pascal", "cdecl for stdcall", "Veltranova.pas", r"; stdcall; external VeltranovaDll name 'Ver';",
     "; cdecl; external VeltranovaDll name 'Ver';", "Ver: cdecl, the table says stdcall"),
    ("pascal", "the register export as stdcall", "Veltranova.pas", r"LongInt; register; external",
     "LongInt; stdcall; external", "teste2: stdcall, the table says register"),
    ("pascal", "an 8-bit result as LongInt", "Veltranova.pas", r"(function AutorizaAbast\(nozzle: LibString\)): Byte",
     r"\1: LongInt", "AutorizaAbast: result i32, the header's u8"),
    ("vb6", "a Long field as Integer", "Veltranova.bas", r"Number As Long", "Number As Integer",
     "SaleRecord.Reserved3 at 122, the header's 124"),
    ("vb6", "Currency as Long", "Veltranova.bas", r"Amount As Currency", "Amount As Long",
     "SaleRecord is 140 bytes"),
    ("pascal", "an amount as Int64 (the size, not the meaning)", "Veltranova.pas", r"Amount: Currency;",
     "Amount: Int64;", "SaleRecord.Amount is int64, not Currency"),
    ("vb6", "a kernel32 helper with a wrong stack size", "Veltranova.bas",
     r"ByVal Source As Long, ByVal Bytes As Long\)", "ByVal Source As Long, ByVal Bytes As Double)",
     "VeltranovaCopy: kernel32 has no _RtlMoveMemory@16"),
    ("vb6", "a text helper missing", "Veltranova.bas", r"Public Function VeltranovaCountedText\(",
     "Public Function VeltranovaCounted(", "no helper VeltranovaCountedText"),
    ("vb6", "a Declare after the first procedure", "Veltranova.bas",
     r"(Private Declare Function VeltranovaStrLen[^\r]*\r\n)((?:.*\r\n)*?)(End Function\r\n)",
     r"\2\3\1", "after the first procedure"),
    ("vb6", "a double argument as Long", "Veltranova.bas", r"ByVal price As Double, ByVal decimals As Byte\) As Byte",
     "ByVal price As Long, ByVal decimals As Byte) As Byte", "AlteraPreco: its arguments take 12 bytes"),
    ("vb6", "an alias of another name", "Veltranova.bas", r'Alias "Comunica"', 'Alias "Comunica2"',
     "Comunica binds to the entry 'Comunica2'"),
    ("vb6", "an 8-bit result as Long", "Veltranova.bas", r'(Alias "AutorizaAbast" \(ByVal nozzle As Long\)) As Byte',
     r"\1 As Long", "AutorizaAbast: result i32, the header's u8"),
    ("vb6", "an argument without ByVal", "Veltranova.bas", r'(Alias "XH_Test" \()ByVal ', r"\1",
     "XH_Test: 'text_ As Long' (say ByVal or ByRef)"),
    ("vb6", "a reserved word as a member", "Veltranova.bas", r"Date_\(0 To 10\) As Byte", "Date(0 To 10) As Byte",
     "VersionRecord.Date: a reserved word as a member name"),
    ("vb6", "a record type the module does not define", "Veltranova.bas", r"ByRef sale As SaleRecord",
     "ByRef sale As SaleRec", "SaleRec is not a type of the module"),
    ("vb6", "a Declare left out", "Veltranova.bas", r'Public Declare Sub LimpaSerial [^\r]*\r\n', "",
     "LimpaSerial (ordinals [88]) is not declared"),
]


GENERATE = CHECK.parent / "gen_bindings.py"
HEADER = CHECK.parents[1] / "include" / "veltranova.h"
TABLE = CHECK.parents[1] / "src" / "win32" / "exports.tsv"

# The generator refuses sources it cannot map or that disagree:
# (what, source, pattern, replacement, what it must say)
SOURCE_FAULTS = [
    ("a field of a type it does not know", "header", r"int Number;", "short Number;",
     "no mapping for the field 'short Number' of SaleRecord"),
    ("a parameter of a type it does not know", "header", r"XH_Test\(LibString text\)", "XH_Test(float text)",
     "no mapping for the parameter 'float text'"),
    ("a result of a type it does not know", "header", r"int VELTRANOVA_API XH_Test", "long VELTRANOVA_API XH_Test",
     "no mapping for the result type 'long'"),
    ("an export the header does not declare", "header", r"void VELTRANOVA_API LimpaSerial\(void\);", "",
     "LimpaSerial is in the export table but not declared in the header"),
    ("a declaration the table does not list", "table", r"\n88\tLimpaSerial\t[^\n]*", "",
     "LimpaSerial is declared in the header but not in the export table"),
    ("a register export called stdcall", "table", r"(\n172\tteste2\t0\t\w+\t)register", r"\1stdcall",
     "teste2: the table says stdcall, the header does not"),
    ("a name whose rows disagree", "table", r"(\n21\tGetAbastecimento\t)4", r"\g<1>8",
     "'GetAbastecimento' disagrees with its earlier row"),
]


def table_formats(text):
    """The table's rows under each way of naming the columns the generator
    reads: a header row, an "export rows:" comment, a "Columns" list."""
    lines = text.splitlines()
    sys.path.insert(0, str(CHECK.parent))
    import gen_bindings
    columns, _ = gen_bindings.table_columns(lines)
    rows = [line for line in lines if line and not line.startswith("#") and line.split("\t")[0].isdigit()]
    return {
        "header row": "\t".join(columns) + "\n" + "\n".join(rows) + "\n",
        "export rows comment": "# Export table.\n#\n# family rows: family <TAB> name <TAB> title\n"
                               "# export rows: " + " <TAB> ".join(columns) + "\n\nfamily\tsales\tSales\n"
                               + "\n".join(rows) + "\n",
        "Columns list": "# Export table.\n#\n# Columns, separated by one tab:\n"
                        + "".join(f"#   {c}  the {c}\n" for c in columns) + "#\n" + "\n".join(rows) + "\n",
    }


def check_sources(work):
    failures = []
    reference = work / "sources" / "as-is"
    subprocess.run([sys.executable, str(GENERATE), "--out", str(reference)], check=True)
    for i, (what, source, pattern, replacement, expected) in enumerate(SOURCE_FAULTS):
        folder = work / "sources" / f"{i:02d}"
        folder.mkdir(parents=True)
        header, table = folder / "veltranova.h", folder / "exports.tsv"
        header.write_bytes(HEADER.read_bytes())
        table.write_bytes(TABLE.read_bytes())
        path = header if source == "header" else table
        changed, count = re.subn(pattern, replacement, path.read_text(), count=1)
        if count != 1:
            failures.append(f"generator: {what}: the pattern {pattern!r} is not in the {source}")
            continue
        path.write_text(changed)
        p = subprocess.run([sys.executable, str(GENERATE), "--out", str(folder / "out"), "--header", str(header),
                            "--table", str(table)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode == 0:
            failures.append(f"generator: {what}: accepted")
        elif expected not in p.stdout:
            failures.append(f"generator: {what}: refused without saying '{expected}':\n{p.stdout}")
    for name, text in table_formats(TABLE.read_text()).items():
        folder = work / "sources" / name.replace(" ", "-")
        folder.mkdir(parents=True)
        (folder / "exports.tsv").write_text(text)
        p = subprocess.run([sys.executable, str(GENERATE), "--out", str(folder / "out"), "--table",
                            str(folder / "exports.tsv")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode != 0:
            failures.append(f"generator: the table with a {name}: refused:\n{p.stdout}")
            continue
        for out in sorted(reference.iterdir()):
            if (folder / "out" / out.name).read_bytes() != out.read_bytes():
                failures.append(f"generator: the table with a {name}: {out.name} differs")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--work", required=True)
    args, tools = parser.parse_known_args()
    source = Path(args.dir)
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)

    def attempt(index):
        lang, what, name, pattern, replacement, expected = FAULTS[index]
        folder = work / f"{index:02d}-{lang}"
        shutil.copytree(source, folder)
        path = folder / name
        text = path.read_bytes().decode("latin-1")
        changed, count = re.subn(pattern, replacement, text, count=1)
        if count != 1:
            return f"{lang}: {what}: the pattern {pattern!r} is not in {name} (the generator's output changed?)"
        path.write_bytes(changed.encode("latin-1"))
        p = subprocess.run([sys.executable, str(CHECK), lang, "--dir", str(folder), "--work", str(folder / "work")]
                           + tools, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode == 0:
            return f"{lang}: {what}: the check passed:\n{p.stdout}"
        if expected not in p.stdout:
            return f"{lang}: {what}: the check failed without saying '{expected}':\n{p.stdout}"
        return None

    with ThreadPoolExecutor(max_workers=4) as pool:
        failures = [f for f in pool.map(attempt, range(len(FAULTS))) if f]
    failures += check_sources(work)
    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print(f"check_catches: {len(FAULTS)} faults in the declarations and {len(SOURCE_FAULTS)} in the sources,"
          " each caught and named; the table read alike under three ways of naming its columns")
    return 0


if __name__ == "__main__":
    sys.exit(main())
