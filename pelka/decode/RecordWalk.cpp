// The data record walk of a variable data structure: counting, record starts
// and the decoding of one record into its DStruct.
#include "RecordWalk.h"
#include "DecodeText.h"
#include "TelegramStorage.h"
#include "decode/Lvar.h"
#include "pelka/MBTelegram.h"

#include <cstring>

namespace {

constexpr int kFieldBytes[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};

int ValueBytes(uint8_t dif, uint8_t first) {
    const int code = dif & 0x0F;
    if (code != 13) return kFieldBytes[code];
    const int k = pelka::decode::LvarDataBytes(first);
    return k < 0 ? -1 : k + 1;
}

bool IsPlainText(uint8_t vif) {
    return (vif & 0x7F) == 0x7C;
}

// Offset of the header bytes: 0 for the 68h frame, 2 for the frame with a 16-bit length.
int FormOffset(const uint8_t* frame) {
    return frame[0] == 0x68 ? 0 : 2;
}

// Index of the first DIF, or -1 when the frame has no CI byte.
int FirstDIF(const uint8_t* frame, int len) {
    const int o = FormOffset(frame);
    if (6 + o >= len) return -1;
    const uint8_t ci = frame[6 + o];
    return (ci == 0x78 ? 7 : ci == 0x7A ? 11 : 19) + o;
}

// Whether a record with these VIFEs carries an error code instead of a value.
// Bytes that are table codes, not VIFEs, do not count: the byte after a VIFE
// FCh (its table FC code) and everything after a manufacturer-specific VIF or
// VIFE FFh, whose meaning is the manufacturer's.
bool HasErrorVIFE(uint8_t vif, const uint8_t* vifes, int n) {
    if (vif == 0xFF) return false;
    for (int i = 0; i < n; ++i) {
        const uint8_t v = vifes[i];
        if (v == 0xFC) {
            ++i;
            continue;
        }
        if (v == 0xFF) return false;
        if ((v & 0x7F) < 0x20) return true;
    }
    return false;
}

struct WalkEnd {
    int count = 0;          // records
    int stop = 0;           // first byte the walk did not read (the checksum position when none)
    bool plainText = false; // a plain-text VIF was met, so the other order may read differently
};

// The counting walk. onStart(position) is told every record start; the walk
// ends at the end of the user data, at a record that would reach beyond it,
// or after a DIF 0Fh, 1Fh or 7Fh.
template <class OnStart>
WalkEnd Walk(const uint8_t* frame, int len, bool textFirst, OnStart onStart) {
    WalkEnd w;
    if (!frame) return w;
    if (len < (len > 0 && frame[0] == 0x68 ? 6 : 8)) return w;
    int pos = FirstDIF(frame, len);
    if (pos < 0) return w;
    const int end = len - 2;
    const bool errorWithoutValue = PelkaOption.ValueAfterErrorVIFE == 0;
    w.stop = pos < end ? pos : end;
    while (pos < end) {
        const uint8_t dif = frame[pos];
        if (dif == 0x0F || dif == 0x1F || dif == 0x7F) {
            onStart(pos);
            ++w.count;
            w.stop = dif == 0x7F ? pos + 1 : end;
            return w;
        }
        if (dif == 0x2F) {
            onStart(pos);
            ++pos;
            ++w.count;
            w.stop = pos;
            continue;
        }
        const int start = pos;
        while (pos < end && (frame[pos] & 0x80))
            ++pos;
        ++pos; // VIF
        if (pos >= end) break;
        const uint8_t vif = frame[pos];
        uint8_t vifes[16];
        int nv = 0;
        auto takeVIFEs = [&](bool ext) {
            while (ext && pos + 1 < end) {
                const uint8_t v = frame[++pos];
                if (nv < 16) vifes[nv++] = v;
                ext = (v & 0x80) != 0;
            }
            return ext;
        };
        bool open;
        if (IsPlainText(vif)) {
            w.plainText = true;
            if (textFirst) {
                if (pos + 1 >= end) break;
                pos += 1 + frame[pos + 1]; // LEN and the text
                if (pos >= end) break;
                open = takeVIFEs(vif & 0x80);
            } else {
                if (takeVIFEs(vif & 0x80) || pos + 1 >= end) break;
                pos += 1 + frame[pos + 1];
                if (pos >= end) break;
                open = false;
            }
        } else {
            open = takeVIFEs(vif & 0x80);
        }
        if (open) break; // the extension chain runs into the checksum
        ++pos;           // first data byte (at most end)
        const int skip = (vif == 0xFB || vif == 0xFD) && !IsPlainText(vif) ? 1 : 0;
        if (!(errorWithoutValue && HasErrorVIFE(vif, vifes + skip, nv - skip))) {
            const int n = ValueBytes(dif, frame[pos]);
            if (n > 0) pos += n;
        }
        if (pos > end) break;
        onStart(start);
        ++w.count;
        w.stop = pos;
    }
    return w;
}

void NoStart(int) {}

} // namespace

// Meters disagree on where a plain-text unit stands (before or after its
// VIFEs). The option names the usual order; an answer that only the other
// order reads to its last byte is read in that order, so that a bus with both
// kinds of meters reads completely.
pelka::decode::RecordPlan pelka::decode::PlanRecords(const uint8_t* frame, int len) {
    const bool option = PelkaOption.VIF7CInterpretation != 0;
    const WalkEnd w = Walk(frame, len, option, NoStart);
    if (w.plainText && w.stop < len - 2) {
        const WalkEnd other = Walk(frame, len, !option, NoStart);
        if (other.stop >= len - 2) return {!option, other.count};
    }
    return {option, w.count};
}

bool pelka::decode::IsTimeRecord(const DStruct& r) {
    const uint8_t* v = r.VIB;
    if (!v) return false;
    if ((v[0] & 0x7E) == 0x6C && v[0] < 0xFB) return true;
    if (v[0] == 0xFD && r.VIBLength >= 2 && (v[1] & 0x7F) == 0x30) return true;
    if (IsPlainText(v[0]) || (v[0] & 0x7E) == 0x7E) return false;
    for (int i = (v[0] == 0xFB || v[0] == 0xFD) ? 2 : 1; i < r.VIBLength; ++i) {
        const uint8_t e = v[i];
        if ((e & 0x72) == 0x42 || (e & 0x7A) == 0x6A || e == 0x39) return true;
    }
    return false;
}

int MBTelegram::ReturnNumberOfValueBytes(uint8_t dif, uint8_t firstDataByte) {
    return ValueBytes(dif, firstDataByte);
}

int MBTelegram::CountDataRecordsInRSPUD(const uint8_t* frame, int length) {
    return pelka::decode::PlanRecords(frame, length).count;
}

int MBTelegram::IsStartOfDR(int position) {
    if (!Frame || FrameLength <= 0 || position < 0) return 0;
    const int len = FrameLength;
    if (AnswerKind == MBL7_KIND_FIXED_M1 || AnswerKind == MBL7_KIND_FIXED_M2) {
        if (position == len - 2) return 1;
        const int o = FormOffset(Frame);
        for (int p : {15, 19, 23})
            if (position == p + o && p + o < len - 2) return 1;
        return 0;
    }
    if (AnswerKind == MBL7_KIND_VARIABLE_M1 || AnswerKind == MBL7_KIND_VARIABLE_M2) {
        if (position == len - 2) return 1;
        if (position >= len) return 0;
        Storage::Starts& c = store_->starts;
        const int textFirst = PelkaOption.VIF7CInterpretation != 0;
        const int errorWithoutValue = PelkaOption.ValueAfterErrorVIFE == 0;
        if (c.frame != Frame || c.length != len || c.kind != AnswerKind ||
            c.textFirst != textFirst || c.errorWithoutValue != errorWithoutValue) {
            c.frame = nullptr;
            try {
                c.marks.assign(static_cast<size_t>(len), 0);
            } catch (...) {
                bool hit = false; // no memory for the marks: walk for this position alone
                Walk(Frame, len, pelka::decode::PlanRecords(Frame, len).textFirst,
                     [&](int p) { hit = hit || p == position; });
                return hit ? 1 : 0;
            }
            Walk(Frame, len, pelka::decode::PlanRecords(Frame, len).textFirst,
                 [&](int p) { c.marks[static_cast<size_t>(p)] = 1; });
            c.frame = Frame;
            c.length = len;
            c.kind = AnswerKind;
            c.textFirst = textFirst;
            c.errorWithoutValue = errorWithoutValue;
        }
        return c.marks[static_cast<size_t>(position)];
    }
    return 0;
}

void MBTelegram::InterpretVarDataRecord(int mode1, const uint8_t* frame, int length, int* position,
                                        int index) {
    if (!Records || index < 0 || index >= RecordCount || !position) return;
    DStruct& r = Records[index];
    r = DStruct{};
    r.Status = MBL7_DR_INCOMPLETE;
    int pos = *position;
    const int end = length - 2; // checksum position
    if (!frame || pos < 0 || pos >= end) return;

    // 1. DIF
    const uint8_t dif = frame[pos];
    if (dif == 0x0F || dif == 0x1F) {
        if (dif == 0x1F) MoreRecordsFollow = 1;
        r.SpecialDIF = dif;
        r.DataFieldCode = 15;
        const int n = length - pos - 3;
        r.ValueTextLength = n;
        if (char* t = NewText(n + 1)) {
            std::memcpy(t, frame + pos + 1, static_cast<size_t>(n));
            t[n] = 0;
            r.ValueText = t;
        }
        *position = pos + n + 1;
        r.Status = MBL7_DR_OK;
        return;
    }
    if (dif == 0x2F || dif == 0x7F) {
        r.SpecialDIF = dif;
        r.Status = MBL7_DR_OK;
        *position = pos + 1;
        return;
    }
    r.DataFieldCode = dif & 0x0F;
    r.Function = (dif >> 4) & 3;
    r.StorageNumber = (dif >> 6) & 1;

    // 2. DIFEs
    for (int k = 0; pos < end - 1 && (frame[pos] & 0x80) && k < 10; ++k) {
        const uint8_t d = frame[++pos];
        r.StorageNumber |= static_cast<int64_t>(d & 0x0F) << (1 + 4 * k);
        r.Tariff |= ((d >> 4) & 3) << (2 * k);
        r.SubUnit |= ((d >> 6) & 1) << k;
    }
    *position = pos;
    if (pos >= end - 1) return;
    if (frame[pos] & 0x80) {
        r.Status = MBL7_DR_TOO_MANY_DIFE;
        return;
    }
    ++pos; // VIF

    // 3. VIB, assembled here and copied into the record's own buffer.
    const uint8_t vif = frame[pos];
    uint8_t vib[3 + 255 + 10];
    uint8_t vifes[10];
    int nv = 0;
    bool open = false; // an extension bit asks for a byte the frame no longer has room for
    auto takeVIFEs = [&](bool ext) {
        while (ext && pos < end - 1 && nv < 10) {
            const uint8_t v = frame[++pos];
            vifes[nv++] = v;
            ext = (v & 0x80) != 0;
        }
        return ext;
    };
    auto storeVIB = [&](int textLen, const uint8_t* text) {
        int n;
        if (IsPlainText(vif)) {
            vib[0] = vif;
            vib[1] = static_cast<uint8_t>(textLen);
            for (int i = 0; i < textLen; ++i)
                vib[2 + i] = mode1 ? text[textLen - 1 - i] : text[i];
            vib[2 + textLen] = 0;
            std::memcpy(vib + 3 + textLen, vifes, static_cast<size_t>(nv));
            r.VIBLength = textLen + 2 + nv;
            n = textLen + 3 + nv;
        } else {
            vib[0] = vif;
            std::memcpy(vib + 1, vifes, static_cast<size_t>(nv));
            r.VIBLength = 1 + nv;
            n = 1 + nv;
        }
        // Ordinary blocks keep their 12-byte slot, plain-text ones 260 bytes or,
        // for a text of more than 247 characters with VIFEs, room for every byte.
        const int size = IsPlainText(vif) ? (n > 260 ? n : 260) : 12;
        if ((r.VIB = NewBytes(size))) {
            std::memset(r.VIB, 0, static_cast<size_t>(size));
            std::memcpy(r.VIB, vib, static_cast<size_t>(n));
        }
    };

    if (IsPlainText(vif)) {
        const bool textFirst =
            store_->textFirst >= 0 ? store_->textFirst != 0 : PelkaOption.VIF7CInterpretation != 0;
        if (!textFirst) {
            open = takeVIFEs(vif & 0x80);
            if (open && pos < end - 1) { // an eleventh VIFE would follow
                storeVIB(0, nullptr);
                *position = pos;
                r.Status = MBL7_DR_TOO_MANY_VIFE;
                return;
            }
        }
        if (open || pos >= end - 1 || pos + 1 + frame[pos + 1] > end - 1) {
            storeVIB(0, nullptr); // length or text would run into the checksum
            *position = pos;
            return;
        }
        const int textLen = frame[pos + 1];
        const uint8_t* text = frame + pos + 2;
        pos += 1 + textLen;
        if (textFirst) open = takeVIFEs(vif & 0x80);
        storeVIB(textLen, text);
    } else {
        open = takeVIFEs(vif & 0x80);
        // The common block, written straight into its 12-byte slot.
        r.VIBLength = 1 + nv;
        if ((r.VIB = NewBytes(12))) {
            std::memset(r.VIB, 0, 12);
            r.VIB[0] = vif;
            for (int i = 0; i < nv; ++i)
                r.VIB[1 + i] = vifes[i];
        }
    }

    // 4. End of the VIB
    const int skip = (vif == 0xFB || vif == 0xFD) ? 1 : 0;
    const bool noValue = PelkaOption.ValueAfterErrorVIFE == 0 && nv >= skip &&
                         HasErrorVIFE(vif, vifes + skip, nv - skip);
    *position = pos;
    if (pos >= end - 1) {
        // The block ends on the last user-data byte: complete only for a record without data.
        if (open || (!noValue && ValueBytes(dif, 0) != 0) || r.DataFieldCode == 13) return;
    } else if (open) {
        r.Status = MBL7_DR_TOO_MANY_VIFE;
        return;
    }
    ++pos;
    *position = pos;

    // 5. Record with an error VIFE and no data field
    if (noValue) {
        r.Status = MBL7_DR_OK;
        return;
    }

    // 6. Multiplier folded out of the unit
    r.IntValue = 1;
    const int code = r.DataFieldCode;
    if (PelkaOption.OnlyUnitsWithoutMultiplier && code != 0 && code != 8 && code != 13 &&
        code != 15 && r.VIB) {
        const uint8_t first = r.VIBLength > 1 ? r.VIB[1] : 0;
        const int m = pelka::decode::VariableMultiplier(vif, first);
        if (m > 1) {
            const int down = m == 10 ? 1 : 2;
            uint8_t& unit = (vif & 0x7F) < 0x7B ? r.VIB[0] : r.VIB[1];
            if ((unit & 0x7F) >= down) unit = static_cast<uint8_t>(unit - down);
        }
        r.IntValue = m;
    }

    // 7. Value. Inside a whole answer the text is left to be made from the
    // frame copy when someone asks for it.
    const bool onDemand = store_->textFirst >= 0 && frame == Frame;
    const int from = *position;
    int textLength = -1;
    if (onDemand) {
        const int64_t factor = r.IntValue;
        textLength = pelka::decode::DecodeField(mode1 != 0, code, frame, end, position, &r.IntValue,
                                                &r.RealValue, nullptr);
        if (textLength >= 0) {
            r.ValueTextFrom = from;
            r.ValueFactor = static_cast<int32_t>(factor);
        }
    } else if (mode1) {
        ExtractValueM1(code, frame, end, position, &r.IntValue, &r.RealValue, &r.ValueText,
                       &r.ValueTextLength);
    } else {
        ExtractValueM2(code, frame, end, position, &r.IntValue, &r.RealValue, &r.ValueText,
                       &r.ValueTextLength);
    }

    // 8. Identification texts the program shows with the slave
    const uint8_t* v = r.VIB;
    if (v && (r.ValueText || textLength >= 0) && (code == 12 || code == 14)) {
        const bool location =
            code == 14 && r.VIBLength >= 2 && v[0] == 0xFD && (v[1] == 0x10 || v[1] == 0x11);
        const bool fabrication = code == 12 && v[0] == 0x78;
        if (location || fabrication) {
            char made[MBL7_VALUE_TEXT_SIZE];
            const char* text = r.ValueText;
            if (!text) {
                int p = from;
                int64_t value = r.ValueFactor;
                float real;
                pelka::decode::DecodeField(mode1 != 0, code, frame, end, &p, &value, &real, made);
                text = made;
            }
            const size_t tl = std::strlen(text);
            if (location && tl <= 12)
                std::memcpy(v[1] == 0x10 ? CustomerLocation : CustomerNumber, text, tl + 1);
            if (fabrication && tl <= 8) std::memcpy(FabricationNumber, text, tl + 1);
        }
    }

    // 9. Dates and times (made with the text when it is made on demand)
    if (!onDemand && pelka::decode::IsTimeRecord(r)) IntToTime(index);
    r.Status = MBL7_DR_OK;
}
