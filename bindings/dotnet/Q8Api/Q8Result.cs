// The library's result codes with their names and meanings, in the order of
// include/q8api_results.h.  The tests compare this table with that header
// line by line, so a code changed in one place and not the other fails them.
using System;
using System.Collections.Generic;

namespace Q8Api
{
    /// <summary>A result code of the library; the names are those of q8api.h.</summary>
    public enum Q8Result : uint
    {
        /// <summary>the operation succeeded.</summary>
        Q8_OK = 0x0000,
        /// <summary>the serial port is absent, may not be opened, or is held by another connection.</summary>
        Q8_E_PORT_UNAVAILABLE = 0x3000,
        /// <summary>the port opened, but the reader did not answer the connect command.</summary>
        Q8_E_CONNECT_FAILED = 0x3002,
        /// <summary>the reply was damaged (LEN below 5, wrong BCC), of an unknown type, or not what the call expects.</summary>
        Q8_E_BAD_REPLY = 0x3010,
        /// <summary>no ACK after two sendings of the command, or no complete reply after two ENQs.</summary>
        Q8_E_TIMEOUT = 0x3011,
        /// <summary>the port could not be configured, purged, read, written or closed, or the reader gave unknown error digits.</summary>
        Q8_E_COMM_FAILURE = 0x3021,
        /// <summary>the reply carried more data than the caller's buffer holds.</summary>
        Q8_E_BUFFER_TOO_SMALL = 0x4000,
        /// <summary>the handle is null or not an open connection.</summary>
        Q8_E_INVALID_HANDLE = 0x4001,
        /// <summary>the command would exceed LEN 1018, or the reply announced more.</summary>
        Q8_E_DATA_TOO_LONG = 0x4010,
        /// <summary>Q8_Connect could not allocate the reader object.</summary>
        Q8_E_OUT_OF_MEMORY = 0x4020,
        /// <summary>a required pointer is null, or the reader refused a parameter (error digits '0''1' or '0''4').</summary>
        Q8_E_INVALID_PARAMETER = 0x4E01,
        /// <summary>the reader refused the command with error digits '0''0'.</summary>
        Q8_E_DEVICE_00 = 0x4E00,
        /// <summary>the reader refused the command with error digits '0''2'.</summary>
        Q8_E_DEVICE_02 = 0x4E02,
        /// <summary>the reader refused the command with error digits '0''3' or '6''2'.</summary>
        Q8_E_DEVICE_03 = 0x4E03,
        /// <summary>the reader refused the command with error digits '0''5'.</summary>
        Q8_E_DEVICE_05 = 0x4E05,
        /// <summary>the reader refused the command with error digits '1''0'.</summary>
        Q8_E_DEVICE_10 = 0x4E10,
        /// <summary>the reader refused the command with error digits '1''2'.</summary>
        Q8_E_DEVICE_12 = 0x4E12,
        /// <summary>the reader refused the command with error digits '1''3'.</summary>
        Q8_E_DEVICE_13 = 0x4E13,
        /// <summary>the reader refused the command with error digits '1''4'.</summary>
        Q8_E_DEVICE_14 = 0x4E14,
        /// <summary>the reader refused the command with error digits '4''0'.</summary>
        Q8_E_DEVICE_40 = 0x4E40,
        /// <summary>the reader refused the command with error digits '4''1'.</summary>
        Q8_E_DEVICE_41 = 0x4E41,
        /// <summary>the reader refused the command with error digits '4''3'.</summary>
        Q8_E_DEVICE_43 = 0x4E43,
        /// <summary>the reader refused the command with error digits '4''5'.</summary>
        Q8_E_DEVICE_45 = 0x4E45,
        /// <summary>the reader refused the command with error digits '5''0'.</summary>
        Q8_E_DEVICE_50 = 0x4E50,
        /// <summary>the reader refused the command with error digits '5''1'.</summary>
        Q8_E_DEVICE_51 = 0x4E51,
        /// <summary>the reader refused the command with error digits '6''0'.</summary>
        Q8_E_DEVICE_60 = 0x4E60,
        /// <summary>the reader refused the command with error digits '6''1'.</summary>
        Q8_E_DEVICE_61 = 0x4E61,
        /// <summary>the reader refused the command with error digits '6''5'.</summary>
        Q8_E_DEVICE_65 = 0x4E65,
        /// <summary>the reader refused the command with error digits '6''6'.</summary>
        Q8_E_DEVICE_66 = 0x4E66,
        /// <summary>the reader refused the command with error digits '6''7'.</summary>
        Q8_E_DEVICE_67 = 0x4E67,
        /// <summary>the reader refused the command with error digits '6''8'.</summary>
        Q8_E_DEVICE_68 = 0x4E68,
        /// <summary>the reader refused the command with error digits '6''9'.</summary>
        Q8_E_DEVICE_69 = 0x4E69,
        /// <summary>the reader refused the command with error digits 'A''0'.</summary>
        Q8_E_DEVICE_A1 = 0x4EA1,
        /// <summary>the reader refused the command with error digits 'A''1'.</summary>
        Q8_E_DEVICE_A2 = 0x4EA2,
        /// <summary>the reader refused the command with error digits 'B''0'.</summary>
        Q8_E_DEVICE_B0 = 0x4EB0,
        /// <summary>the card answered with a status word other than 90 00 and those below.</summary>
        Q8_E_CARD_STATUS = 0x6F00,
        /// <summary>the card answered 6F 01.</summary>
        Q8_E_CARD_6F01 = 0x6F01,
        /// <summary>the card answered 6F 02.</summary>
        Q8_E_CARD_6F02 = 0x6F02,
        /// <summary>the card answered 6B 00 (wrong parameters).</summary>
        Q8_E_CARD_6B00 = 0x6B00,
        /// <summary>the card answered 67 00 (wrong length).</summary>
        Q8_E_CARD_6700 = 0x6700,
    }

    /// <summary>One result code: its value, its name and what it means.</summary>
    public sealed class Q8ResultInfo
    {
        internal Q8ResultInfo(Q8Result code, string meaning)
        {
            Code = code;
            Meaning = meaning;
        }

        /// <summary>The code.</summary>
        public Q8Result Code { get; private set; }
        /// <summary>The code's name, as q8api.h spells it.</summary>
        public string Name { get { return Code.ToString(); } }
        /// <summary>What the code means, in one line.</summary>
        public string Meaning { get; private set; }
    }

    /// <summary>Look-ups in the list of result codes.</summary>
    public static class Q8Results
    {
        static readonly Q8ResultInfo[] all = {
            new Q8ResultInfo(Q8Result.Q8_OK, "the operation succeeded"),
            new Q8ResultInfo(Q8Result.Q8_E_PORT_UNAVAILABLE, "the serial port is absent, may not be opened, or is held by another connection"),
            new Q8ResultInfo(Q8Result.Q8_E_CONNECT_FAILED, "the port opened, but the reader did not answer the connect command"),
            new Q8ResultInfo(Q8Result.Q8_E_BAD_REPLY, "the reply was damaged (LEN below 5, wrong BCC), of an unknown type, or not what the call expects"),
            new Q8ResultInfo(Q8Result.Q8_E_TIMEOUT, "no ACK after two sendings of the command, or no complete reply after two ENQs"),
            new Q8ResultInfo(Q8Result.Q8_E_COMM_FAILURE, "the port could not be configured, purged, read, written or closed, or the reader gave unknown error digits"),
            new Q8ResultInfo(Q8Result.Q8_E_BUFFER_TOO_SMALL, "the reply carried more data than the caller's buffer holds"),
            new Q8ResultInfo(Q8Result.Q8_E_INVALID_HANDLE, "the handle is null or not an open connection"),
            new Q8ResultInfo(Q8Result.Q8_E_DATA_TOO_LONG, "the command would exceed LEN 1018, or the reply announced more"),
            new Q8ResultInfo(Q8Result.Q8_E_OUT_OF_MEMORY, "Q8_Connect could not allocate the reader object"),
            new Q8ResultInfo(Q8Result.Q8_E_INVALID_PARAMETER, "a required pointer is null, or the reader refused a parameter (error digits '0''1' or '0''4')"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_00, "the reader refused the command with error digits '0''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_02, "the reader refused the command with error digits '0''2'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_03, "the reader refused the command with error digits '0''3' or '6''2'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_05, "the reader refused the command with error digits '0''5'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_10, "the reader refused the command with error digits '1''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_12, "the reader refused the command with error digits '1''2'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_13, "the reader refused the command with error digits '1''3'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_14, "the reader refused the command with error digits '1''4'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_40, "the reader refused the command with error digits '4''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_41, "the reader refused the command with error digits '4''1'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_43, "the reader refused the command with error digits '4''3'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_45, "the reader refused the command with error digits '4''5'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_50, "the reader refused the command with error digits '5''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_51, "the reader refused the command with error digits '5''1'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_60, "the reader refused the command with error digits '6''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_61, "the reader refused the command with error digits '6''1'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_65, "the reader refused the command with error digits '6''5'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_66, "the reader refused the command with error digits '6''6'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_67, "the reader refused the command with error digits '6''7'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_68, "the reader refused the command with error digits '6''8'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_69, "the reader refused the command with error digits '6''9'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_A1, "the reader refused the command with error digits 'A''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_A2, "the reader refused the command with error digits 'A''1'"),
            new Q8ResultInfo(Q8Result.Q8_E_DEVICE_B0, "the reader refused the command with error digits 'B''0'"),
            new Q8ResultInfo(Q8Result.Q8_E_CARD_STATUS, "the card answered with a status word other than 90 00 and those below"),
            new Q8ResultInfo(Q8Result.Q8_E_CARD_6F01, "the card answered 6F 01"),
            new Q8ResultInfo(Q8Result.Q8_E_CARD_6F02, "the card answered 6F 02"),
            new Q8ResultInfo(Q8Result.Q8_E_CARD_6B00, "the card answered 6B 00 (wrong parameters)"),
            new Q8ResultInfo(Q8Result.Q8_E_CARD_6700, "the card answered 67 00 (wrong length)"),
        };

        /// <summary>Every code, in the order of the header.</summary>
        public static IReadOnlyList<Q8ResultInfo> All { get { return all; } }

        /// <summary>The entry of a code, or null for a value no call returns.</summary>
        public static Q8ResultInfo Find(uint code)
        {
            foreach (Q8ResultInfo info in all)
                if ((uint)info.Code == code) return info;
            return null;
        }

        /// <summary>The code's name ("Q8_E_TIMEOUT"), or null for a value no call returns.</summary>
        public static string NameOf(uint code)
        {
            Q8ResultInfo info = Find(code);
            return info == null ? null : info.Name;
        }

        /// <summary>What the code means, or null for a value no call returns.</summary>
        public static string MeaningOf(uint code)
        {
            Q8ResultInfo info = Find(code);
            return info == null ? null : info.Meaning;
        }
    }
}
