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
        public Q8ReaderHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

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

        // ---- Connections ----

        [DllImport(Library, EntryPoint = "Q8_Connect", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Connect(int port, uint baudRate, uint address, out Q8ReaderHandle outHandle);

        /// <summary>Closes a handle given as a bare pointer; Q8ReaderHandle.Dispose calls it.</summary>
        [DllImport(Library, EntryPoint = "Q8_Disconnect", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Disconnect(IntPtr hReader);

        [DllImport(Library, EntryPoint = "Q8_SetCRAddress", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SetCRAddress(Q8ReaderHandle hReader, uint address);

        [DllImport(Library, EntryPoint = "Q8_GetCRAddress", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_GetCRAddress(Q8ReaderHandle hReader, out byte outAddress);

        // ---- Reader and mechanism ----

        [DllImport(Library, EntryPoint = "Q8_GetCRStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_GetCRStatus(Q8ReaderHandle hReader, out ReaderStatus outStatus);

        [DllImport(Library, EntryPoint = "Q8_GetSenserDetail", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_GetSenserDetail(Q8ReaderHandle hReader, [Out] byte[] outSensors);

        [DllImport(Library, EntryPoint = "Q8_Initialize", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Initialize(Q8ReaderHandle hReader, uint mode, uint modeFlag, [Out] byte[] outBuf, ref uint outLen);

        [DllImport(Library, EntryPoint = "Q8_MoveCard", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MoveCard(Q8ReaderHandle hReader, uint position);

        [DllImport(Library, EntryPoint = "Q8_PermitInsertion", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_PermitInsertion(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_DenieInsertion", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_DenieInsertion(Q8ReaderHandle hReader);

        // ---- Card type ----

        [DllImport(Library, EntryPoint = "Q8_DetectIccType", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_DetectIccType(Q8ReaderHandle hReader, out byte outType);

        [DllImport(Library, EntryPoint = "Q8_DetectRfcType", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_DetectRfcType(Q8ReaderHandle hReader, out byte outType);

        // ---- Contact CPU card and SAM ----

        [DllImport(Library, EntryPoint = "Q8_CpuActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuActivate(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen, uint option);

        [DllImport(Library, EntryPoint = "Q8_CpuWarmReset", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuWarmReset(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen);

        [DllImport(Library, EntryPoint = "Q8_CpuDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuDeactivate(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_CpuGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuGetStatus(Q8ReaderHandle hReader, out byte status);

        [DllImport(Library, EntryPoint = "Q8_CpuTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_CpuTransmit(Q8ReaderHandle hReader, uint transmitCode, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        [DllImport(Library, EntryPoint = "Q8_SamActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamActivate(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen, uint option);

        [DllImport(Library, EntryPoint = "Q8_SamWarmReset", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamWarmReset(Q8ReaderHandle hReader, out byte transmitCode, [Out] byte[] atr, ref uint atrLen);

        [DllImport(Library, EntryPoint = "Q8_SamDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamDeactivate(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_SamGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamGetStatus(Q8ReaderHandle hReader, out byte status, out byte samNumber);

        [DllImport(Library, EntryPoint = "Q8_SamTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamTransmit(Q8ReaderHandle hReader, uint transmitCode, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        [DllImport(Library, EntryPoint = "Q8_SamSelect", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_SamSelect(Q8ReaderHandle hReader, uint samNumber);

        // ---- SLE4442 and SLE4428 ----

        [DllImport(Library, EntryPoint = "Q8_Sle4442Activate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442Activate(Q8ReaderHandle hReader, [Out] byte[] answer, ref uint answerLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4428Activate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428Activate(Q8ReaderHandle hReader, [Out] byte[] answer, ref uint answerLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4442Deactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442Deactivate(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_Sle4428Deactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428Deactivate(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_Sle4442GetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442GetStatus(Q8ReaderHandle hReader, out int active);

        [DllImport(Library, EntryPoint = "Q8_Sle4428GetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428GetStatus(Q8ReaderHandle hReader, out int active);

        [DllImport(Library, EntryPoint = "Q8_Sle4442ReadMainMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442ReadMainMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4442ReadProtectionMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442ReadProtectionMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4442ReadSecurityMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442ReadSecurityMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4442UpdateMainMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442UpdateMainMemory(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        [DllImport(Library, EntryPoint = "Q8_Sle4442WriteProtectionMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442WriteProtectionMemory(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        [DllImport(Library, EntryPoint = "Q8_Sle4442VerifyPSC", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442VerifyPSC(Q8ReaderHandle hReader, [In] byte[] psc);

        [DllImport(Library, EntryPoint = "Q8_Sle4442UpdatePSC", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442UpdatePSC(Q8ReaderHandle hReader, [In] byte[] psc);

        [DllImport(Library, EntryPoint = "Q8_Sle4442WriteErrorCounter", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4442WriteErrorCounter(Q8ReaderHandle hReader, uint counter);

        [DllImport(Library, EntryPoint = "Q8_Sle4428ReadMainMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428ReadMainMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4428ReadProtectionBits", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428ReadProtectionBits(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_Sle4428WriteWithoutPB", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428WriteWithoutPB(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        [DllImport(Library, EntryPoint = "Q8_Sle4428WriteWithPB", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428WriteWithPB(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        [DllImport(Library, EntryPoint = "Q8_Sle4428WriteWithDataComparison", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428WriteWithDataComparison(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        [DllImport(Library, EntryPoint = "Q8_Sle4428VerifyPSC", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_Sle4428VerifyPSC(Q8ReaderHandle hReader, [In] byte[] psc);

        // ---- I2C memory cards ----

        [DllImport(Library, EntryPoint = "Q8_I2cActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cActivate(Q8ReaderHandle hReader, uint cardType);

        [DllImport(Library, EntryPoint = "Q8_I2cDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cDeactivate(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_I2cGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cGetStatus(Q8ReaderHandle hReader, out byte status);

        [DllImport(Library, EntryPoint = "Q8_I2cReadMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cReadMemory(Q8ReaderHandle hReader, uint address, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_I2cWriteMemory", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_I2cWriteMemory(Q8ReaderHandle hReader, uint address, uint length, [In] byte[] data);

        // ---- Contactless ----

        [DllImport(Library, EntryPoint = "Q8_RfcActivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_RfcActivate(Q8ReaderHandle hReader, [Out] byte[] answer, ref uint answerLen, uint byte1, uint byte2);

        [DllImport(Library, EntryPoint = "Q8_RfcDeactivate", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_RfcDeactivate(Q8ReaderHandle hReader);

        [DllImport(Library, EntryPoint = "Q8_RfcGetStatus", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_RfcGetStatus(Q8ReaderHandle hReader, out byte status);

        [DllImport(Library, EntryPoint = "Q8_TypeACpuTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_TypeACpuTransmit(Q8ReaderHandle hReader, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        [DllImport(Library, EntryPoint = "Q8_TypeBCpuTransmit", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_TypeBCpuTransmit(Q8ReaderHandle hReader, [In] byte[] apdu, uint apduLen, [Out] byte[] response, ref uint responseLen);

        // ---- Mifare Classic ----

        [DllImport(Library, EntryPoint = "Q8_MfVerifyPassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfVerifyPassword(Q8ReaderHandle hReader, uint sector, int passwordSelect, [In] byte[] password);

        [DllImport(Library, EntryPoint = "Q8_MfUpdatePassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfUpdatePassword(Q8ReaderHandle hReader, uint sector, [In] byte[] password);

        [DllImport(Library, EntryPoint = "Q8_MfLoadPassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfLoadPassword(Q8ReaderHandle hReader, uint sector, int passwordSelect);

        [DllImport(Library, EntryPoint = "Q8_MfDownloadPassword", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfDownloadPassword(Q8ReaderHandle hReader, uint sector, int passwordSelect, [In] byte[] password);

        [DllImport(Library, EntryPoint = "Q8_MfReadSector", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfReadSector(Q8ReaderHandle hReader, uint sector, uint block, uint length, [Out] byte[] data, ref uint dataLen);

        [DllImport(Library, EntryPoint = "Q8_MfWriteSector", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfWriteSector(Q8ReaderHandle hReader, uint sector, uint block, uint length, [In] byte[] data);

        [DllImport(Library, EntryPoint = "Q8_MfInitializeValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfInitializeValue(Q8ReaderHandle hReader, uint sector, uint block, int value);

        [DllImport(Library, EntryPoint = "Q8_MfReadValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfReadValue(Q8ReaderHandle hReader, uint sector, uint block, out int value);

        [DllImport(Library, EntryPoint = "Q8_MfIncrementValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfIncrementValue(Q8ReaderHandle hReader, uint sector, uint block, int value);

        [DllImport(Library, EntryPoint = "Q8_MfDecrementValue", CallingConvention = Call, ExactSpelling = true)]
        public static extern uint Q8_MfDecrementValue(Q8ReaderHandle hReader, uint sector, uint block, int value);
    }
}
