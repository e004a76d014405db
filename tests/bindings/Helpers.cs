// The C# helpers of Veltranova.cs, without the DLL: a ConstText lies in
// memory as the library reads a LibString (reference count -1, length,
// characters, NUL; the empty text is the null pointer), Texts reads texts
// by their length, and counted strings are cut to their room. A record
// whose arrays were never set still marshals. Prints "ok" or the first
// mismatch, and exits non-zero on one.
using System;
using System.Runtime.InteropServices;
using Veltranova;

static class Helpers
{
    static int failures;

    static void Expect(bool ok, string what)
    {
        if (!ok)
        {
            Console.WriteLine("mismatch: " + what);
            failures++;
        }
    }

    static int Main()
    {
        string[] cases = { "01", "A", "ab\u00e7d", new string('9', 300) };
        foreach (string text in cases)
        {
            using (ConstText t = new ConstText(text))
            {
                Expect(Marshal.ReadInt32(t.Text, -8) == -1, text.Length + " chars: reference count -1");
                Expect(Marshal.ReadInt32(t.Text, -4) == text.Length, text.Length + " chars: the length before them");
                Expect(Marshal.ReadByte(t.Text, text.Length) == 0, text.Length + " chars: a NUL after them");
                Expect(Texts.LibString(t.Text) == text, text.Length + " chars: read back");
            }
        }
        using (ConstText empty = new ConstText(""))
            Expect(empty.Text == IntPtr.Zero, "the empty text is the null pointer");
        Expect(Texts.LibString(IntPtr.Zero) == "", "the null pointer reads as the empty text");

        byte[] counted = Texts.MakeCounted("0123456789", 4);
        Expect(counted.Length == 4 && counted[0] == 3 && Texts.Counted(counted) == "012", "a counted string cut to its room");
        byte[] record = new byte[8];
        record[3] = 2;
        record[4] = (byte)'4';
        record[5] = (byte)'5';
        Expect(Texts.Counted(record, 3) == "45", "a counted string at an offset");
        record[3] = 200;
        Expect(Texts.Counted(record, 3) == "45\0\0", "a length byte past the end reads only what is there");

        SaleRecord sale = new SaleRecord();
        IntPtr block = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(SaleRecord)));
        Marshal.StructureToPtr(sale, block, false);
        SaleRecord back = (SaleRecord)Marshal.PtrToStructure(block, typeof(SaleRecord));
        Marshal.FreeHGlobal(block);
        Expect(back.ReplyText != null && back.ReplyText.Length == 56, "a record with unset arrays marshals both ways");

        Console.WriteLine(failures == 0 ? "ok" : failures + " mismatch(es)");
        return failures == 0 ? 0 : 1;
    }
}
