// Loads arbitrary bytes as an INI document and looks up the key named by the input's first line,
// as text, as a list of numbers and in the section form, then saves and loads the document again.
#include <TovCommon/IniFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzTempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzTempFolder temp;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = text.find('\n');
    const std::string key = text.substr(0, lineEnd);
    const std::string input = (temp.path / "input.ini").string();
    std::ofstream(input, std::ios::binary) << (lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1));

    TovCommon::CIniFile ini;
    ini.Load(input);
    std::string value;
    ini.GetValue(key, value);
    unsigned int numbers[4] = {0, 0, 0, 0};
    int count = 4;
    ini.GetValue<unsigned int>(key, numbers, count);
    const size_t dot = key.find('.');
    if (dot != std::string::npos) {
        ini.GetValue(key.substr(0, dot), key.substr(dot + 1), value);
    }
    std::vector<std::string> tokens;
    ini.Tokenizer(tokens, value, ", :;");
    ini.SetValue(key, value);
    const std::string output = (temp.path / "output.ini").string();
    if (ini.Save(output)) {
        TovCommon::CIniFile again;
        again.Load(output);
    }
    return 0;
}
