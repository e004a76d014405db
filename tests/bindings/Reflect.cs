// Reports what a compiled assembly of declarations says about the boundary,
// as the runtime's marshaller sees it: every sequential struct with its
// size and field offsets (Marshal.SizeOf / Marshal.OffsetOf), and every
// DllImport with its entry point, library, calling convention, result and
// the stack bytes each argument takes in a 32-bit process.
//
//   mono reflect.exe Declarations.dll
//
// Output lines (tools/check_bindings.py reads them):
//   pointer N
//   record NAME SIZE PACK
//   field RECORD NAME OFFSET TYPE
//   export METHOD ENTRY LIBRARY CONVENTION EXACT RESULT SLOT,SLOT,...
using System;
using System.Reflection;
using System.Runtime.InteropServices;

static class Reflect
{
    // Bytes of a 32-bit stdcall stack that an argument of this managed
    // type takes once marshalled; 0 for a type with no fixed answer.
    static int Slot(Type t)
    {
        if (t.IsByRef || t.IsArray || t == typeof(string) || t == typeof(IntPtr) || t == typeof(UIntPtr))
            return 4;
        if (t == typeof(double) || t == typeof(long) || t == typeof(ulong))
            return 8;
        if (t == typeof(byte) || t == typeof(sbyte) || t == typeof(short) || t == typeof(ushort) ||
            t == typeof(int) || t == typeof(uint) || t == typeof(float))
            return 4;
        return 0;
    }

    static string Result(Type t)
    {
        if (t == typeof(void)) return "void";
        if (t == typeof(byte) || t == typeof(sbyte)) return "u8";
        if (t == typeof(int) || t == typeof(uint)) return "i32";
        if (t == typeof(double)) return "f64";
        if (t == typeof(IntPtr)) return "ptr";
        return "other:" + t.Name;
    }

    static int Main(string[] args)
    {
        Assembly assembly = Assembly.LoadFrom(args[0]);
        Console.WriteLine("pointer " + IntPtr.Size);
        BindingFlags all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.Static;
        foreach (Type t in assembly.GetTypes())
        {
            StructLayoutAttribute layout = t.StructLayoutAttribute;
            if (t.IsValueType && !t.IsEnum && layout != null && layout.Value == LayoutKind.Sequential)
            {
                Console.WriteLine("record " + t.Name + " " + Marshal.SizeOf(t) + " " + layout.Pack);
                foreach (FieldInfo f in t.GetFields(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance))
                    Console.WriteLine("field " + t.Name + " " + f.Name + " " + Marshal.OffsetOf(t, f.Name) + " " +
                                      f.FieldType.Name);
            }
            foreach (MethodInfo m in t.GetMethods(all | BindingFlags.DeclaredOnly))
            {
                object[] imports = m.GetCustomAttributes(typeof(DllImportAttribute), false);
                if (imports.Length == 0)
                    continue;
                DllImportAttribute import = (DllImportAttribute)imports[0];
                string slots = "";
                foreach (ParameterInfo p in m.GetParameters())
                    slots += (slots.Length > 0 ? "," : "") + Slot(p.ParameterType);
                Console.WriteLine("export " + m.Name + " " + (import.EntryPoint ?? m.Name) + " " + import.Value + " " +
                                  import.CallingConvention + " " + import.ExactSpelling + " " +
                                  Result(m.ReturnType) + " " + (slots.Length > 0 ? slots : "-"));
            }
        }
        return 0;
    }
}
