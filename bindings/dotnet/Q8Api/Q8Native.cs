// The library's 63 functions as P/Invoke declarations, one for one with
// include/q8api.h: the exported names, the standard calling convention of
// the 32-bit DLL, uint for the 32-bit unsigned arguments and int for the
// signed ones, byte arrays with their lengths passed beside them, ref uint
// for the counts that hold a capacity on entry and a length on return.
//
// A test reads q8api.h and checks every declaration here against it (names,
// argument counts, each argument's width and whether it is a pointer), so the
// two cannot drift.
//
// These are the raw calls: an array shorter than the length passed with it
// lets the library read or write past its end.  Q8Reader passes every length
// from the array itself; use it unless you need the C interface as it is.
using System;
using System.Runtime.InteropServices;

namespace Q8Api
{
    /// <summary>The reader's status record, 8 bytes, as Q8_GetCRStatus fills it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct ReaderStatus
    {
        /// <summary>St0 as received: '0', '1' or '2'.</summary>
        public byte St0;
        /// <summary>St1 as received: '0' or '1'.</summary>
        public byte St1;
#pragma warning disable 169 // never written, by the library either
        byte reserved0;
        byte reserved1;
#pragma warning restore 169
        /// <summary>1 when St2 is '1', 0 when it is '0'.</summary>
        public int St2;

        /// <summary>The record as "St0 '2' St1 '0' St2 0".</summary>
        public override string ToString()
        {
            return string.Format("St0 '{0}' St1 '{1}' St2 {2}", (char)St0, (char)St1, St2);
        }
    }

    /// <summary>
    /// A connection handle from Q8_Connect.  Releasing it (Dispose, or the finalizer of a handle
    /// nobody disposed) calls Q8_Disconnect once, after every call that is using it has returned.
    /// </summary>
    public sealed class Q8ReaderHandle : SafeHandle
    {
        /// <summary>No handle yet: the marshaller fills it from Q8_Connect.</summary>
        public Q8ReaderHandle() : base(IntPtr.Zero, true) { }

        /// <summary>True while it holds no handle.</summary>
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        /// <summary>Disconnects: Q8_Disconnect, once.</summary>
        /// <returns>true when the library closed the port</returns>
        protected override bool ReleaseHandle()
        {
            return Q8Native.Q8_Disconnect(handle) == (uint)Q8Result.Q8_OK;
        }
    }

    /// <summary>The C functions of q8api.h, unchanged.</summary>
    public static class Q8Native
    {
        /// <summary>
        /// The library's name: q8api.dll on Windows; on Linux Mono maps it to libq8api.so.1
        /// (Q8Api.dll.config) and finds that where the dynamic loader looks.
        /// </summary>
        public const string Library = "q8api";

        const CallingConvention Call = CallingConvention.StdCall;

#if NET6_0_OR_GREATER
        // .NET looks for "q8api" as libq8api.so, which only the development package
        // installs: the resolver tries the runtime package's versioned name first.
        // Mono takes the dllmap of Q8Api.dll.config instead.  The static constructor
        // runs before the first call of any declaration below.
        static Q8Native()
        {
            NativeLibrary.SetDllImportResolver(typeof(Q8Native).Assembly, Resolve);
        }

        static IntPtr Resolve(string name, System.Reflection.Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != Library) return IntPtr.Zero;
            string[] names = OperatingSystem.IsWindows() ? new[] { "q8api.dll" }
                : OperatingSystem.IsMacOS() ? new[] { "libq8api.1.dylib", "libq8api.dylib" }
                : new[] { "libq8api.so.1", "libq8api.so" };
            foreach (string candidate in names)
            {
                IntPtr h;
                if (NativeLibrary.TryLoad(candidate, assembly, searchPath, out h)) return h;
            }
            return IntPtr.Zero;
        }
#endif

        // ---- Connections ----

        /// <summary>Q8_Connect of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Connect", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Connect(int port, uint baudRate, uint address, out Q8ReaderHandle outHandle);

        /// <summary>Closes a handle given as a bare pointer; Q8ReaderHandle.Dispose calls it.</summary>
        [DllImport(Library, EntryPoint = "Q8_Disconnect", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Disconnect(IntPtr hReader);

        /// <summary>Q8_SetCRAddress of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SetCRAddress", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SetCRAddress(Q8ReaderHandle hReader, uint address);

        /// <summary>Q8_GetCRAddress of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_GetCRAddress", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_GetCRAddress(Q8ReaderHandle hReader, out byte outAddress);

        // ---- Reader and mechanism ----

        /// <summary>Q8_GetCRStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_GetCRStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_GetCRStatus(Q8ReaderHandle hReader, out ReaderStatus outStatus);

        /// <summary>Q8_GetSenserDetail of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_GetSenserDetail", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_GetSenserDetail(Q8ReaderHandle hReader, [Out] byte[] outSensors);

        /// <summary>Q8_Initialize of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Initialize", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Initialize(Q8ReaderHandle hReader, uint mode, uint modeFlag, [Out] byte[] outBuf, ref uint outLen);

        /// <summary>Q8_MoveCard of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MoveCard", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MoveCard(Q8ReaderHandle hReader, uint position);

        /// <summary>Q8_PermitInsertion of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_PermitInsertion", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_PermitInsertion(Q8ReaderHandle hReader);

        /// <summary>Q8_DenieInsertion of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_DenieInsertion", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_DenieInsertion(Q8ReaderHandle hReader);

        // ---- Card type ----

        /// <summary>Q8_DetectIccType of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_DetectIccType", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_DetectIccType(Q8ReaderHandle hReader, out byte outType);

        /// <summary>Q8_DetectRfcType of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_DetectRfcType", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_DetectRfcType(Q8ReaderHandle hReader, out byte outType);

        // ---- Contact CPU card and SAM ----

        /// <summary>Q8_CpuActivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_CpuActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuActivate(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen, uint option);

        /// <summary>Q8_CpuWarmReset of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_CpuWarmReset", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuWarmReset(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen);

        /// <summary>Q8_CpuDeactivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_CpuDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuDeactivate(Q8ReaderHandle hReader);

        /// <summary>Q8_CpuGetStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_CpuGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuGetStatus(Q8ReaderHandle hReader, out byte status);

        /// <summary>Q8_CpuTransmit of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_CpuTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuTransmit(Q8ReaderHandle hReader, uint transmitCode, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        /// <summary>Q8_SamActivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SamActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamActivate(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen, uint option);

        /// <summary>Q8_SamWarmReset of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SamWarmReset", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamWarmReset(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen);

        /// <summary>Q8_SamDeactivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SamDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamDeactivate(Q8ReaderHandle hReader);

        /// <summary>Q8_SamGetStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SamGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamGetStatus(Q8ReaderHandle hReader, out byte status, out byte samNumber);

        /// <summary>Q8_SamTransmit of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SamTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamTransmit(Q8ReaderHandle hReader, uint transmitCode, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        /// <summary>Q8_SamSelect of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_SamSelect", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamSelect(Q8ReaderHandle hReader, uint samNumber);

        // ---- SLE4442 and SLE4428 ----

        /// <summary>Q8_Sle4442Activate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442Activate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442Activate(Q8ReaderHandle hReader, [Out] byte[] answer, ref uint answerLen);

        /// <summary>Q8_Sle4428Activate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428Activate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428Activate(Q8ReaderHandle hReader, [Out] byte[] answer, ref uint answerLen);

        /// <summary>Q8_Sle4442Deactivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442Deactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442Deactivate(Q8ReaderHandle hReader);

        /// <summary>Q8_Sle4428Deactivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428Deactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428Deactivate(Q8ReaderHandle hReader);

        /// <summary>Q8_Sle4442GetStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442GetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442GetStatus(Q8ReaderHandle hReader, out int active);

        /// <summary>Q8_Sle4428GetStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428GetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428GetStatus(Q8ReaderHandle hReader, out int active);

        /// <summary>Q8_Sle4442ReadMainMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442ReadMainMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442ReadMainMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_Sle4442ReadProtectionMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442ReadProtectionMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442ReadProtectionMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_Sle4442ReadSecurityMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442ReadSecurityMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442ReadSecurityMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_Sle4442UpdateMainMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442UpdateMainMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442UpdateMainMemory(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        /// <summary>Q8_Sle4442WriteProtectionMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442WriteProtectionMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442WriteProtectionMemory(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        /// <summary>Q8_Sle4442VerifyPSC of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442VerifyPSC", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442VerifyPSC(Q8ReaderHandle hReader, [In] byte[] psc);

        /// <summary>Q8_Sle4442UpdatePSC of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442UpdatePSC", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442UpdatePSC(Q8ReaderHandle hReader, [In] byte[] psc);

        /// <summary>Q8_Sle4442WriteErrorCounter of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4442WriteErrorCounter", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442WriteErrorCounter(Q8ReaderHandle hReader, uint counter);

        /// <summary>Q8_Sle4428ReadMainMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428ReadMainMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428ReadMainMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_Sle4428ReadProtectionBits of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428ReadProtectionBits", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428ReadProtectionBits(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_Sle4428WriteWithoutPB of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428WriteWithoutPB", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428WriteWithoutPB(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        /// <summary>Q8_Sle4428WriteWithPB of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428WriteWithPB", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428WriteWithPB(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        /// <summary>Q8_Sle4428WriteWithDataComparison of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428WriteWithDataComparison", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428WriteWithDataComparison(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        /// <summary>Q8_Sle4428VerifyPSC of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_Sle4428VerifyPSC", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428VerifyPSC(Q8ReaderHandle hReader, [In] byte[] psc);

        // ---- I2C memory cards ----

        /// <summary>Q8_I2cActivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_I2cActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cActivate(Q8ReaderHandle hReader, uint cardType);

        /// <summary>Q8_I2cDeactivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_I2cDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cDeactivate(Q8ReaderHandle hReader);

        /// <summary>Q8_I2cGetStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_I2cGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cGetStatus(Q8ReaderHandle hReader, out byte status);

        /// <summary>Q8_I2cReadMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_I2cReadMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cReadMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_I2cWriteMemory of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_I2cWriteMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cWriteMemory(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        // ---- Contactless ----

        /// <summary>Q8_RfcActivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_RfcActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_RfcActivate(Q8ReaderHandle hReader, [Out] byte[] answer, ref uint answerLen, uint byte1, uint byte2);

        /// <summary>Q8_RfcDeactivate of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_RfcDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_RfcDeactivate(Q8ReaderHandle hReader);

        /// <summary>Q8_RfcGetStatus of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_RfcGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_RfcGetStatus(Q8ReaderHandle hReader, out byte status);

        /// <summary>Q8_TypeACpuTransmit of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_TypeACpuTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_TypeACpuTransmit(Q8ReaderHandle hReader, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        /// <summary>Q8_TypeBCpuTransmit of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_TypeBCpuTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_TypeBCpuTransmit(Q8ReaderHandle hReader, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        // ---- Mifare Classic ----

        /// <summary>Q8_MfVerifyPassword of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfVerifyPassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfVerifyPassword(Q8ReaderHandle hReader, uint sector, int passwordSelect, [In] byte[] password);

        /// <summary>Q8_MfUpdatePassword of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfUpdatePassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfUpdatePassword(Q8ReaderHandle hReader, uint sector, [In] byte[] password);

        /// <summary>Q8_MfLoadPassword of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfLoadPassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfLoadPassword(Q8ReaderHandle hReader, uint sector, int passwordSelect);

        /// <summary>Q8_MfDownloadPassword of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfDownloadPassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfDownloadPassword(Q8ReaderHandle hReader, uint sector, int passwordSelect, [In] byte[] password);

        /// <summary>Q8_MfReadSector of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfReadSector", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfReadSector(Q8ReaderHandle hReader, uint sector, uint block, uint length, [Out] byte[] data, ref uint dataLen);

        /// <summary>Q8_MfWriteSector of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfWriteSector", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfWriteSector(Q8ReaderHandle hReader, uint sector, uint block, uint length, [In] byte[] data);

        /// <summary>Q8_MfInitializeValue of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfInitializeValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfInitializeValue(Q8ReaderHandle hReader, uint sector, uint block, int value);

        /// <summary>Q8_MfReadValue of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfReadValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfReadValue(Q8ReaderHandle hReader, uint sector, uint block, out int value);

        /// <summary>Q8_MfIncrementValue of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfIncrementValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfIncrementValue(Q8ReaderHandle hReader, uint sector, uint block, int value);

        /// <summary>Q8_MfDecrementValue of q8api.h, unchanged: its comment there says what it sends and gives back.</summary>
        [DllImport(Library, EntryPoint = "Q8_MfDecrementValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfDecrementValue(Q8ReaderHandle hReader, uint sector, uint block, int value);
    }
}
