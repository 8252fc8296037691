// The store factory and the typed accessors shared by every store.
#include <TovCommon/FileSystemStorage.h>
#include <TovCommon/Storage.h>
#include <TovCommon/XmlStorage.h>

#include <boost/lexical_cast.hpp>

namespace TovCommon {

IStorage::~IStorage() = default;

std::shared_ptr<IStorage> IStorage::CreateStorage(EStorageType type, const std::string& storageDir,
                                                  const std::string& storageName) {
    if (type == eXmlStorage) {
        return std::make_shared<CXmlStorage>(storageDir, storageName);
    }
    return std::make_shared<CFileSystemStorage>(storageDir, storageName);
}

template <>
bool IStorage::GetValue<std::string>(std::string& value, const std::string& key,
                                     const std::string& defaultValue) {
    std::string text;
    if (GetString(text, key) && !text.empty()) {
        value = text;
        return true;
    }
    value = defaultValue;
    return false;
}

// lexical_cast gives exactly the number rules the stores promise: an optional sign, digits only, the
// global locale's grouping, "-1" wrapping to 4294967295 and overflow refused.
template <>
bool IStorage::GetValue<unsigned int>(unsigned int& value, const std::string& key,
                                      const unsigned int& defaultValue) {
    std::string text;
    unsigned int number = 0;
    if (GetString(text, key) && !text.empty() && boost::conversion::try_lexical_convert(text, number)) {
        value = number;
        return true;
    }
    value = defaultValue;
    return false;
}

template <>
bool IStorage::SetValue<std::string>(const std::string& value, const std::string& key) {
    return SetString(key, value);
}

template <>
bool IStorage::SetValue<unsigned int>(const unsigned int& value, const std::string& key) {
    return SetString(key, boost::lexical_cast<std::string>(value));
}

}  // namespace TovCommon
