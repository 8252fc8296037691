// tovcommon ireg show|check: register scripts read the way a device reads them, as a table.
#include <TovCommon/RegistersSet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

#include "Command.h"
#include "JsonOutput.h"
#include "RegisterScript.h"
#include "RegisterTable.h"
#include "StandardStreams.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

using TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

// Only the first member decides whether the size counts as set, so a pair whose first member is
// UNSET prints as "(not set)" whatever the second holds.
std::string SizeText(const SizePair& size) {
    return size.first == UNSET ? "(not set)"
                               : std::to_string(size.first) + " x " + std::to_string(size.second);
}

std::string NumberText(unsigned value) { return value == UNSET ? "(not set)" : std::to_string(value); }

// --- The strict check -------------------------------------------------------------------------------
// The library reads numbers leniently (leading digits count, the value wraps at 32 bits, an unknown
// command word is a register write) so that old scripts keep loading; the check says where a script
// relies on that.

enum class Base { eHex, eDecimal };

// What a token of a line form must be; a keyword token is matched without case.
struct Field {
    // The name goes in front of each problem text, and CommandProblems also compares it with
    // "GROUP" to recognise an optional last field, so renaming that field changes how many words a
    // line must have.
    std::string name;
    // CommandProblems tests the content of eNumber and eAssign tokens only; an eWord token merely
    // has to be present, the leading keyword having been matched by CommandForm already.
    enum class Kind { eNumber, eAssign, eWord } kind;
    // Read for eNumber fields only; Assign and Word pass eHex just to fill the aggregate.
    Base base = Base::eHex;
};

Field Number(const std::string& name, Base base) { return Field{name, Field::Kind::eNumber, base}; }
Field Assign() { return Field{"\"=\"", Field::Kind::eAssign, Base::eHex}; }
Field Word(const std::string& name) { return Field{name, Field::Kind::eWord, Base::eHex}; }

// The tokens of a command line by their form, the optional group included; empty for an unknown word.
std::vector<Field> CommandForm(const std::vector<std::string>& tokens) {
    // Needs at least one token, which CheckScript ensures by skipping blank lines. A copy is
    // lowered so that messages can still quote the word as the script spells it.
    std::string command = tokens[0];
    // Going through unsigned char matters because std::tolower is undefined for negative values,
    // which plain char can hold for non-ASCII bytes.
    std::transform(command.begin(), command.end(), command.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Where present, this must stay the last entry of a form, since CommandProblems looks for it
    // only at the back.
    const Field group = Number("GROUP", Base::eHex);
    // The third word tells the two REG forms apart: "REG 10 = 5" has "=" there and takes the form
    // below, while "REG 10 FF = 5" has a mask. A line cut off after the address also goes to the
    // shorter form, so it is reported as needing 4 words, not 5.
    if (command == "reg" && tokens.size() > 2 && tokens[2] != "=") {
        return {Word("REG"), Number("ADDRESS", Base::eHex), Number("MASK", Base::eHex),
                Assign(),    Number("DATA", Base::eHex),    group};
    }
    if (command == "reg") {
        return {Word("REG"), Number("ADDRESS", Base::eHex), Assign(), Number("DATA", Base::eHex), group};
    }
    if (command == "sen") {
        return {Word("SEN"),
                Word("SIDE"),
                Number("SIZE", Base::eDecimal),
                Number("ADDRESS", Base::eHex),
                Assign(),
                Number("DATA", Base::eHex),
                group};
    }
    // The one form without a group, so both of its words are required and a third is reported as
    // unexpected.
    if (command == "wait") {
        return {Word("WAIT"), Number("TIME", Base::eDecimal)};
    }
    // This form has no "=" between address and data; eight words are required and the group may
    // follow as a ninth.
    if (command == "i2c") {
        return {Word("I2C"),
                Number("BUS", Base::eDecimal),
                Word("DIRECTION"),
                Number("SLAVE", Base::eHex),
                Number("ADDRESS-SIZE", Base::eDecimal),
                Number("ADDRESS", Base::eHex),
                Number("DATA-SIZE", Base::eDecimal),
                Number("DATA", Base::eHex),
                group};
    }
    // An empty form is the signal for an unknown keyword; CommandProblems then reports that alone
    // and checks no further word.
    return {};
}

// The problem with a number token for a 32-bit field, or an empty text.
std::string NumberProblem(const std::string& token, Base base) {
    const bool hex = base == Base::eHex;
    // The prefix is skipped only when something follows it. "0x1F" is scanned from "1F", whereas a
    // bare "0x" is scanned from its "0" and reported as having the junk "x".
    const size_t start =
        hex && token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2 : 0;
    size_t end = start;
    while (end < token.size() && (hex ? std::isxdigit(static_cast<unsigned char>(token[end]))
                                      : std::isdigit(static_cast<unsigned char>(token[end]))) != 0) {
        ++end;
    }
    const std::string kind = hex ? "hexadecimal" : "decimal";
    // Tested before the junk case, so that "xyz", which has no leading digit, is called not a
    // number instead of a number followed by junk.
    if (end == start) {
        return "\"" + token + "\" is not a " + kind + " number";
    }
    if (end != token.size()) {
        return "\"" + token + "\" has junk after the number (\"" + token.substr(end) + "\")";
    }
    const std::string digits = token.substr(start);
    // Leading zeros do not count towards the width: "000000001F" leaves "1F". For a token of zeros
    // alone find_first_not_of gives npos, which min turns into the length, so substr returns an
    // empty text instead of throwing.
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // The range is judged on the text, without converting, so a number of any length can be
    // checked. Eight hex digits are exactly 32 bits. Decimal texts of equal length and no leading
    // zeros sort like their values, so "4294967296" compares greater than the limit and is
    // refused, while nine digits or fewer fit.
    const bool overflows =
        hex ? significant.size() > 8
            : significant.size() > 10 || (significant.size() == 10 && significant > "4294967295");
    if (overflows) {
        return "\"" + token + "\" does not fit in 32 bits";
    }
    return "";
}

// Every problem of one command line.
std::vector<std::string> CommandProblems(const std::vector<std::string>& tokens) {
    const std::vector<Field> form = CommandForm(tokens);
    if (form.empty()) {
        return {"unknown keyword \"" + tokens[0] +
                "\" (REG, SEN, WAIT or I2C); it is read as a register write"};
    }
    std::vector<std::string> problems;
    // The group is the only optional field, so a REG line without mask has five fields but needs
    // four words, and a WAIT line needs both of its two.
    const size_t required = form.back().name == "GROUP" ? form.size() - 1 : form.size();
    // A short line does not end the check: the words that are there are still examined below, so
    // one line can yield several problems.
    if (tokens.size() < required) {
        problems.push_back("a " + form[0].name + " line needs " + std::to_string(required) +
                           " words, found " + std::to_string(tokens.size()));
    }
    // Starts at 1 because the keyword was matched by CommandForm, and stops at the shorter of the
    // two lists so that neither is read past its end. "WAIT 10ms" gives: TIME "10ms" has junk
    // after the number ("ms").
    for (size_t i = 1; i < std::min(tokens.size(), form.size()); ++i) {
        std::string problem;
        if (form[i].kind == Field::Kind::eNumber) {
            problem = NumberProblem(tokens[i], form[i].base);
        } else if (form[i].kind == Field::Kind::eAssign && tokens[i] != "=") {
            problem = "expected \"=\", found \"" + tokens[i] + "\"";
        }
        if (!problem.empty()) {
            problems.push_back(form[i].name + " " + problem);
        }
    }
    // One problem covers all surplus words, naming the first: "WAIT 5 6 7" reports unexpected
    // words from "6" on.
    if (tokens.size() > form.size()) {
        problems.push_back("unexpected words from \"" + tokens[form.size()] + "\" on");
    }
    return problems;
}

// "FILE:LINE: problem" for every problem of the script; Failure when it cannot be read.
std::vector<std::string> CheckScript(const std::string& file) {
    // Read within the library's bounds for text files, so a FIFO or a huge file is refused, not held.
    std::string whole;
    const TovCommon::ETextFileStatus status =
        TovCommon::ReadTextFile(file, TovCommon::DEFAULT_TEXT_FILE_LIMITS, whole);
    if (status != TovCommon::ETextFileStatus::eOk) {
        throw Failure("cannot open IREG file " + file + ": " +
                      TovCommon::DescribeTextFileStatus(status, TovCommon::DEFAULT_TEXT_FILE_LIMITS));
    }
    std::istringstream in(whole);
    std::vector<std::string> problems;
    std::string text;
    // The counter advances for blank and comment lines too, since continue still runs the
    // increment, so the reported number is the line's position in the file, counted from 1.
    for (size_t number = 1; std::getline(in, text); ++number) {
        std::istringstream stream(text);
        std::vector<std::string> tokens;
        // Extraction splits on any whitespace, including the carriage return of a CRLF line, so
        // such files yield no stray last word.
        for (std::string token; stream >> token;) {
            tokens.push_back(token);
        }
        // The emptiness test must come first, as the second test reads the first token. Indented
        // comment lines are skipped as well, but a "#" after a command is checked as an ordinary
        // word of it.
        if (tokens.empty() || tokens[0][0] == '#') {
            continue;
        }
        for (const auto& problem : CommandProblems(tokens)) {
            problems.push_back(file + ":" + std::to_string(number) + ": " + problem);
        }
    }
    return problems;
}

// Both branches are spelled out as json because the conditional operator needs a common type; an
// unset size becomes null, not an object with placeholder numbers.
nlohmann::json SizeJson(const SizePair& size) {
    return size.first == UNSET ? nlohmann::json(nullptr)
                               : nlohmann::json{{"width", size.first}, {"height", size.second}};
}

nlohmann::json NumberJson(unsigned value) {
    return value == UNSET ? nlohmann::json(nullptr) : nlohmann::json(value);
}

// Unset values are written as null, so every key is present in the document whatever the script
// sets.
void PrintScriptJson(const Script& script) {
    nlohmann::json records = nlohmann::json::array();
    for (const Record& record : script.records) {
        records.push_back(RecordJson(record));
    }
    const nlohmann::json document = {
        {"records", records},
        {"video_size", SizeJson(script.video)},
        {"depth_size", SizeJson(script.depth)},
        {"webcam_size", SizeJson(script.webcam)},
        {"image_format", NumberJson(script.imageFormat)},
        {"shift_y", NumberJson(script.shiftY)},
        {"configurator",
         script.configurator.empty() ? nlohmann::json(nullptr) : nlohmann::json(script.configurator)}};
    PrintJson(document);
}

int RunIregShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 1, 1);
    const InputPath file(arguments.Positional(0, "FILE"), ".ireg");
    // The script is read in full before anything is printed, so a Failure thrown while reading
    // leaves no partial table or JSON on standard output.
    const Script script = ReadScript(file.Path());
    if (arguments.Has("--json")) {
        PrintScriptJson(script);
        return 0;
    }
    PrintRecords(script.records);
    std::cout << "\nvideo size:   " << SizeText(script.video) << '\n'
              << "depth size:   " << SizeText(script.depth) << '\n'
              << "webcam size:  " << SizeText(script.webcam) << '\n'
              << "image format: " << NumberText(script.imageFormat) << '\n'
              << "shift y:      " << NumberText(script.shiftY) << '\n'
              << "configurator: " << (script.configurator.empty() ? "(not set)" : script.configurator)
              << '\n';
    return 0;
}

// Works in two passes over the file: CheckScript examines the text line by line, and only if it
// finds nothing does ReadScript load the records to be counted. The path as typed goes into the
// summary and the JSON, while the per-line messages carry the path from InputPath.
int RunIregCheck(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 1, 1);
    const std::string& file = arguments.Positional(0, "FILE");
    const InputPath input(file, ".ireg");
    const std::vector<std::string> problems = CheckScript(input.Path());
    // With --json the problems go into the document in place of standard error; the Failure below
    // is thrown in both cases, so the JSON is printed before the command fails.
    if (arguments.Has("--json") && !problems.empty()) {
        PrintJson({{"path", file}, {"records", nullptr}, {"problems", problems}});
    } else {
        for (const auto& problem : problems) {
            std::cerr << problem << '\n';
        }
    }
    if (!problems.empty()) {
        throw Failure(file + ": " + std::to_string(problems.size()) + " problem" +
                      (problems.size() == 1 ? "" : "s") + " found");
    }
    // Reached only with an empty problem list. Both this and the content requirement come before
    // the success output, so neither form reports success if one of them throws.
    const Script script = ReadScript(input.Path());
    RequireContent(script, file);
    if (arguments.Has("--json")) {
        // The same three keys as in the failing case: here the record count is a number and the
        // problem list an empty array, there the count is null.
        PrintJson(
            {{"path", file}, {"records", script.records.size()}, {"problems", nlohmann::json::array()}});
        return 0;
    }
    std::cout << file << ": " << script.records.size() << " records, no problem found\n";
    return 0;
}

// Constructing this object binds the name to RunIregShow; nothing else in the file calls it.
// WriteCommand also turns the usage text into the manual page, so its layout matters: a heading is
// an unindented single word ending in a colon, and two spaces separate an option from its text.
const Registration iregShow{
    Command{"ireg show", "show the records and metadata of an IREG register script",
            "usage: tovcommon ireg show FILE [--json]\n"
            "Reads the register script FILE and prints its records as a table (kind, address, mask, data,\n"
            "group, sensor side and the I2C fields) followed by its metadata.\n"
            "\noptions:\n"
            "  --json   print the records and the metadata as one JSON object (see\n"
            "           " TOVCOMMON_TOOL_REFERENCE ")\n"
            "\nexample:\n"
            "  tovcommon ireg show config.ireg\n",
            RunIregShow}};

// The deeper indentation of the lines after "--json" is what makes WriteCommand add them to that
// option's paragraph.
const Registration iregCheck{
    Command{"ireg check", "check an IREG register script strictly and report every problem",
            "usage: tovcommon ireg check FILE [--json]\n"
            "Checks every command line of the register script FILE more strictly than a device reads it:\n"
            "unknown keywords, missing words, junk after a number, numbers that do not fit their 32-bit\n"
            "field and words after the last field are each reported on standard error as\n"
            "FILE:LINE: problem (exit 2); otherwise prints the number of records.\n"
            "\noptions:\n"
            "  --json   print the path, the number of records (null when there are problems) and the\n"
            "           problems as one JSON object on standard output (see\n"
            "           " TOVCOMMON_TOOL_REFERENCE ")\n"
            "\nexample:\n"
            "  tovcommon ireg check config.ireg\n",
            RunIregCheck}};

}  // namespace
}  // namespace TovCommonTool
