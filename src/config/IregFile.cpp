// CIregFile: reading and writing IREG register scripts and their metadata block.
#include <TovCommon/IregFile.h>

#include <boost/algorithm/string/case_conv.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace TovCommon {

namespace {

// Turns a line-based text of register writes and waits into records, and prints records back in
// the same form. Read takes in the whole text, splits each line into a CLine and hands it to
// ParseMetadata or ParseCommand according to its first token; the resulting record is then
// appended or merged. Write goes the other way through FormatRecord and ends with the metadata
// lines. Both directions rely on the same token positions and number bases, so a change to a
// printed form needs a matching change in the parser.
const std::string SENSER_REG_NAME = "reg";
const std::string SENSOR_SEN_NAME = "sen";
const std::string WAIT_COMMAND = "wait";
const std::string SENSOR_I2C_NAME = "i2c";
const std::string METADATA_PREFIX = "#*#";
const std::string VIDEO = "video";
const std::string DEPTH = "depth";
const std::string WEBCAM = "webcam";
const std::string IMAGE_FORMAT = "image";
const std::string SHIFT_Y = "shifty";
const std::string CONFIGURATOR = "configurator";
const std::string WRITE = "W";
const std::string READ = "R";
const std::string ASSIGN = "=";
const std::string LEFT_SIDE = "L";
const std::string METADATA_COMMENT = "### Metadata - DO NOT CHANGE !";

const unsigned FULL_MASK = 0xFFFFFFFF;
const unsigned DEFAULT_GROUP = 1;
// Long tokens are cut in messages so that a hostile line cannot blow up the text of an exception.
const size_t MAX_TOKEN_IN_MESSAGE = 40;

using Record = CRegistersSet::CRegisterData;

// The tokens of one script line and where it came from, for conversions whose errors name the line.
class CLine {
public:
    // Splitting is by white space alone, so "=" has to stand apart: "reg 10=3" yields two tokens
    // and is refused for being too short, while "reg 10 = 3" yields four.
    CLine(const std::string& fileName, size_t number, const std::string& text)
        : mFileName(fileName), mNumber(number) {
        std::istringstream stream(text);
        std::string token;
        while (stream >> token) {
            mTokens.push_back(token);
        }
    }

    bool Empty() const { return mTokens.empty(); }
    size_t Size() const { return mTokens.size(); }
    bool Has(size_t index) const { return index < mTokens.size(); }
    // The index is not checked here; callers first establish it with Empty, Has or Require.
    const std::string& Token(size_t index) const { return mTokens[index]; }
    std::string Lower(size_t index) const { return boost::algorithm::to_lower_copy(mTokens[index]); }

    // A script line that a device would be programmed from is refused rather than half-read.
    void Require(size_t count, const std::string& form) const {
        // Only the minimum is enforced, because a group token may follow the required ones.
        if (mTokens.size() < count) {
            throw std::invalid_argument(Where() + ": a \"" + form + "\" line needs " + std::to_string(count) +
                                        " tokens, found " + std::to_string(mTokens.size()));
        }
    }

    uint32_t Hex(size_t index) const { return Number(index, 16); }
    uint32_t Dec(size_t index) const { return Number(index, 10); }

private:
    // Leading digits count, the rest of the token is ignored, and the value is kept modulo 2^32.
    uint32_t Number(size_t index, int base) const {
        const std::string& token = mTokens[index];
        try {
            // In base 16 a "0x" prefix is accepted, so the "0x0000001F" that Write prints reads
            // back as 31. In base 10 the same token gives 0, since parsing stops at the x.
            return static_cast<uint32_t>(std::stoul(token, nullptr, base));
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument(Where() + ": \"" + Shown(token) + "\" is not a " +
                                        (base == 16 ? "hexadecimal" : "decimal") + " number");
        } catch (const std::out_of_range&) {
            // The exception type is kept and only the text is replaced, so callers can still tell
            // a malformed number from one that is too large.
            throw std::out_of_range(Where() + ": \"" + Shown(token) + "\" is out of range");
        }
    }

    static std::string Shown(const std::string& token) {
        return token.size() <= MAX_TOKEN_IN_MESSAGE ? token : token.substr(0, MAX_TOKEN_IN_MESSAGE) + "...";
    }

    std::string Where() const { return "IREG file " + mFileName + " line " + std::to_string(mNumber); }

    // Held by reference, so a CLine must not outlive the file name it was built with; Read creates
    // one per loop pass from its own parameter.
    const std::string& mFileName;
    size_t mNumber;
    std::vector<std::string> mTokens;
};

// Fills record from a command line and returns the index of its optional group token.
size_t ParseCommand(const CLine& line, Record& record) {
    // Only the command word is matched without regard to case; the side and direction letters
    // further on must match exactly.
    const std::string command = line.Lower(0);
    // A third token other than "=" is taken as a mask. "reg 10 FF = 3" gives address 0x10, mask
    // 0xFF and data 3, with a group expected at index 5; "reg 10 = 3" falls through to the plain
    // form at the end.
    if (command == SENSER_REG_NAME && line.Has(2) && line.Token(2) != ASSIGN) {
        line.Require(5, "reg ADDRESS MASK = DATA");
        record.mRegisterType = CRegistersSet::eReg;
        record.mAddress = line.Hex(1);
        record.mMask = line.Hex(2);
        record.mData = line.Hex(4);
        return 5;
    }
    if (command == SENSOR_SEN_NAME) {
        line.Require(6, "sen SIDE SIZE ADDRESS = DATA");
        record.mRegisterType = CRegistersSet::eSen;
        // Anything but an upper-case "L" selects the other sensor.
        record.mLeftSensor = line.Token(1) == LEFT_SIDE;
        record.mDataSize = line.Dec(2);
        record.mAddress = line.Hex(3);
        record.mData = line.Hex(5);
        return 6;
    }
    if (command == WAIT_COMMAND) {
        line.Require(2, "wait TIME");
        record.mRegisterType = CRegistersSet::eWait;
        // The time travels in the data field and is decimal, unlike the hexadecimal data of the
        // other commands.
        record.mData = line.Dec(1);
        return 2;
    }
    if (command == SENSOR_I2C_NAME) {
        line.Require(8, "i2c BUS DIRECTION SLAVE ADDRESS-SIZE ADDRESS DATA-SIZE DATA");
        record.mRegisterType = CRegistersSet::eI2c;
        record.mI2cBus = line.Dec(1);
        record.mI2cWrite = line.Token(2) == WRITE;
        record.mI2cSlaveAddress = line.Hex(3);
        record.mAddressSize = line.Dec(4);
        record.mAddress = line.Hex(5);
        record.mDataSize = line.Dec(6);
        record.mData = line.Hex(7);
        return 8;
    }
    // "reg ADDRESS = DATA" and any unknown command word are plain register writes.
    line.Require(4, command == SENSER_REG_NAME ? "reg ADDRESS = DATA" : "COMMAND ADDRESS = DATA");
    record.mRegisterType = CRegistersSet::eReg;
    record.mAddress = line.Hex(1);
    record.mData = line.Hex(3);
    return 4;
}

// Each metadata line changes at most one output. The others keep what the caller passed in, and an
// unknown key changes nothing.
void ParseMetadata(const CLine& line, std::pair<unsigned, unsigned>& videoSize,
                   std::pair<unsigned, unsigned>& depthSize, std::pair<unsigned, unsigned>& webcamSize,
                   unsigned& imageFormat, unsigned& shiftY, std::string& configurator) {
    line.Require(2, "#*# KEY ...");
    const std::string key = line.Lower(1);
    std::pair<unsigned, unsigned>* size = nullptr;
    if (key == VIDEO) {
        size = &videoSize;
    } else if (key == DEPTH) {
        size = &depthSize;
    } else if (key == WEBCAM) {
        size = &webcamSize;
    }
    // The three size keys share one layout: "#*# Video Size 640 480" takes tokens 3 and 4 and
    // gives the pair (640, 480). Token 2 is not compared with anything.
    if (size != nullptr) {
        line.Require(5, "#*# " + key + " Size WIDTH HEIGHT");
        // Both numbers are converted before the pair is assigned, so a bad height throws without
        // leaving a new width beside an old height.
        const unsigned width = line.Dec(3);
        const unsigned height = line.Dec(4);
        *size = std::make_pair(width, height);
    } else if (key == IMAGE_FORMAT) {
        line.Require(4, "#*# Image Format VALUE");
        imageFormat = line.Dec(3);
    } else if (key == SHIFT_Y) {
        line.Require(3, "#*# ShiftY VALUE");
        // "ShiftY" is a single word, so its value sits at index 2, not at 3 as for "Image Format".
        shiftY = line.Dec(2);
    } else if (key == CONFIGURATOR) {
        line.Require(4, "#*# Configurator NAME TEXT");
        configurator = line.Token(3);
    }
}

// Overwrites the data of every record that agrees in address, type, group and I2C slave address,
// duplicates included. The list never grows here: an update without a match leaves it unchanged.
void Merge(std::vector<Record>& records, const Record& update) {
    for (Record& record : records) {
        if (record.mAddress == update.mAddress && record.mRegisterType == update.mRegisterType &&
            record.mGroup == update.mGroup && record.mI2cSlaveAddress == update.mI2cSlaveAddress) {
            record.mData = update.mData;
        }
    }
}

// Upper-case hex zero-filled to at least width digits; wider values are printed in full.
std::string Hex(uint32_t value, int width) {
    // A 32-bit value needs at most eight digits and the widths used here go no higher than 8, so
    // the text and its terminator fit.
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", width, static_cast<unsigned>(value));
    return text;
}

std::string GroupSuffix(const Record& record) {
    // The default group is left out because Read assigns it to lines without a group token. Others
    // are printed in hexadecimal, as Read expects: group 16 becomes " 10".
    return record.mGroup == DEFAULT_GROUP ? std::string() : " " + Hex(record.mGroup, 0);
}

// The written line of a record, or an empty text for kinds that have none.
std::string FormatRecord(const Record& record) {
    const auto description = CIregFile::mRegisterTypeToDescription.find(record.mRegisterType);
    if (description == CIregFile::mRegisterTypeToDescription.end()) {
        return std::string();
    }
    std::string line = description->second;
    switch (record.mRegisterType) {
        case CRegistersSet::eReg:
            line += " 0x" + Hex(record.mAddress, 8);
            // A mask with all bits set is omitted, which gives the four-token form: address 0x10
            // and data 3 become "REG 0x00000010 = 0x00000003".
            if (record.mMask != FULL_MASK) {
                line += " 0x" + Hex(record.mMask, 8);
            }
            line += " = 0x" + Hex(record.mData, 8) + GroupSuffix(record);
            break;
        case CRegistersSet::eSen:
            // Written in the form the reader takes, so that a script read and written keeps its
            // sensor writes.
            line += " " + (record.mLeftSensor ? LEFT_SIDE : READ) + " " + std::to_string(record.mDataSize) +
                    " 0x" + Hex(record.mAddress, 4) + " = 0x" + Hex(record.mData, 4) + GroupSuffix(record);
            break;
        case CRegistersSet::eWait:
            line += " " + std::to_string(record.mData);
            break;
        case CRegistersSet::eI2c:
            // Sizes and bus are decimal, the rest hexadecimal, matching ParseCommand. Bus 1,
            // write, slave 0x20, address size 2, address 0x3000, data size 1 and data 5 give "I2C
            // 1 W 0x20 2 0x3000 1 0x0005".
            line += " " + std::to_string(record.mI2cBus) + " " + (record.mI2cWrite ? WRITE : READ) + " 0x" +
                    Hex(record.mI2cSlaveAddress, 2) + " " + std::to_string(record.mAddressSize) + " 0x" +
                    Hex(record.mAddress, 4) + " " + std::to_string(record.mDataSize) + " 0x" +
                    Hex(record.mData, 4) + GroupSuffix(record);
            break;
    }
    return line;
}

}  // namespace

// The command words Write prints. They are upper case, which Read accepts because it lower-cases
// the word first; a type without an entry here is skipped when writing.
const std::map<CRegistersSet::RegisterType, std::string> CIregFile::mRegisterTypeToDescription = {
    {CRegistersSet::eReg, "REG"},
    {CRegistersSet::eSen, "SEN"},
    {CRegistersSet::eWait, "WAIT"},
    {CRegistersSet::eI2c, "I2C"},
};

// Returns 1 when the file cannot be opened and 0 on success; other read failures and malformed
// lines throw. Records are added to whatever the caller's list holds, and those handled before a
// bad line stay in it.
int CIregFile::Read(std::vector<CRegistersSet::CRegisterData>& records, const std::string& fileName,
                    std::pair<unsigned, unsigned>& videoSize, std::pair<unsigned, unsigned>& depthSize,
                    std::pair<unsigned, unsigned>& webcamSize, unsigned& imageFormat, unsigned& shiftY,
                    std::string& configurator, bool update, unsigned group) {
    std::string contents;
    const ETextFileStatus status = ReadTextFile(fileName, DEFAULT_TEXT_FILE_LIMITS, contents);
    if (status == ETextFileStatus::eNotOpened) {
        return 1;
    }
    if (status != ETextFileStatus::eOk) {
        throw std::length_error("IREG file " + fileName + " " +
                                DescribeTextFileStatus(status, DEFAULT_TEXT_FILE_LIMITS));
    }
    std::istringstream in(contents);
    std::string text;
    size_t lineNumber = 0;
    while (std::getline(in, text)) {
        // Blank and comment lines are counted too, so the number in an error message matches the
        // one an editor shows.
        const CLine line(fileName, ++lineNumber, text);
        if (line.Empty()) {
            continue;
        }
        // Indexing the first character is valid because a token is never empty. The metadata
        // prefix must be a token of its own; other lines starting with "#" are comments.
        if (line.Token(0)[0] == '#') {
            if (line.Token(0) == METADATA_PREFIX) {
                ParseMetadata(line, videoSize, depthSize, webcamSize, imageFormat, shiftY, configurator);
            }
            continue;
        }
        Record record;
        const size_t groupIndex = ParseCommand(line, record);
        // A group given by the caller overrides the one in the line. With KEEP_LINE_GROUP, "reg 10
        // = 3 2" has its group at index 4 and gets group 2.
        if (group != KEEP_LINE_GROUP) {
            record.mGroup = group;
        } else if (line.Has(groupIndex)) {
            record.mGroup = line.Hex(groupIndex);
        } else {
            record.mGroup = DEFAULT_GROUP;
        }
        if (update) {
            Merge(records, record);
        } else {
            records.push_back(record);
        }
    }
    return 0;
}

// Returns 1 if the output cannot be opened or committed, 0 otherwise. The size pairs are only
// read, although they are passed as non-const references.
int CIregFile::Write(const std::vector<CRegistersSet::CRegisterData>& records, const std::string& fileName,
                     std::pair<unsigned, unsigned>& videoSize, std::pair<unsigned, unsigned>& depthSize,
                     unsigned imageFormat, unsigned shiftY, unsigned /*unused*/) {
    CAtomicOutputStream out(fileName);
    if (!out.Open()) {
        return 1;
    }
    for (const Record& record : records) {
        const std::string line = FormatRecord(record);
        if (!line.empty()) {
            out << line << '\n';
        }
    }
    // This heading starts with "###", not the metadata prefix, so Read skips it as a comment.
    out << '\n' << METADATA_COMMENT << '\n';
    // The words between prefix and numbers hold the positions ParseMetadata counts on; dropping
    // "Size" would shift the width out of token 3.
    out << METADATA_PREFIX << " Video Size " << videoSize.first << ' ' << videoSize.second << '\n';
    out << METADATA_PREFIX << " Depth Size " << depthSize.first << ' ' << depthSize.second << '\n';
    out << METADATA_PREFIX << " Image Format " << imageFormat << '\n';
    out << METADATA_PREFIX << " ShiftY " << shiftY << '\n';
    // A script cut short by a full disk must not pass for a written one, nor replace the old one.
    return out.Commit() ? 0 : 1;
}

}  // namespace TovCommon
