#!/usr/bin/env python3
"""Each check of tools/check_bindings.py fails on declarations with one
fault put in, and names the fault: a field of the wrong width, a record
not packed, an argument of the wrong size, a result of the wrong width, a
wrong calling convention, an entry point bound to another export's name, a
missing export, a wrong ordinal, a helper that builds a constant text
wrongly, a text type that takes a string literal.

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
    ("vb6", "a double argument as Long", "Veltranova.bas", r"ByVal price As Double, ByVal decimals As Byte\) As Byte",
     "ByVal price As Long, ByVal decimals As Byte) As Byte", "AlteraPreco: its arguments take 12 bytes"),
    ("vb6", "an alias of another name", "Veltranova.bas", r'Alias "Comunica"', 'Alias "Comunica2"',
     "Comunica binds to the entry 'Comunica2'"),
    ("vb6", "an 8-bit result as Long", "Veltranova.bas", r'(Alias "AutorizaAbast" \(ByVal nozzle As Long\)) As Byte',
     r"\1 As Long", "AutorizaAbast: result i32, the header's u8"),
    ("vb6", "an argument without ByVal", "Veltranova.bas", r'(Alias "XH_Test" \()ByVal ', r"\1",
     "XH_Test: 'text_ As Long' (say ByVal or ByRef)"),
    ("vb6", "a Declare left out", "Veltranova.bas", r'Public Declare Sub LimpaSerial [^\r]*\r\n', "",
     "LimpaSerial (ordinals [88]) is not declared"),
]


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
    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print(f"check_catches: {len(FAULTS)} faults, each caught and named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
