// The process-wide logger: writing lines, thresholds per prefix, sinks and the text files' folder.
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>

#include "Common.h"

namespace TovCommonPython {

namespace {

using TovCommon::CLogger;

// The GIL is released first so that other Python threads keep running while the logger starts or
// takes the line. This works because pybind11 has already converted message and prefix to C++
// strings, so no Python object is touched from here on.
void Log(const std::string& message, int severity, const std::string& prefix) {
    py::gil_scoped_release release;
    CLogger::Write(message, static_cast<CLogger::ESeverity>(severity), prefix);
}

// The stop waits until queued lines are written; with the GIL held, the other Python threads would
// stand still for that time.
void Shutdown() {
    py::gil_scoped_release release;
    CLogger::DestroyInstance();
}

// Changing the sinks or the folder may stop the running logger, which waits for its writer thread.
void SetSinks(int sinks, bool force) {
    py::gil_scoped_release release;
    CLogger::SetLogType(sinks, force);
}

void SetLogFolder(const FilePath& folder) {
    py::gil_scoped_release release;
    CLogger::SetFileLoggerPath(folder.value);
}

}  // namespace

void RegisterLogging(py::module_& module) {
    // Log and set_severity cast these numbers straight to CLogger::ESeverity, so they must stay
    // equal to that enum's values.
    AddIntEnum(
        module, "Severity", {{"DEBUG", 1}, {"INFO", 2}, {"WARNING", 3}, {"ERROR", 4}, {"NOTICE", 5}},
        "Importance of a log line; a line passes a prefix's threshold when it is at least as important.");
    // Each sink has its own bit, so flags combine without clashing: CONSOLE | SYSTEM_LOG is 1 | 4
    // = 5, which SetSinks passes on as a plain int.
    AddIntEnum(module, "LogSink", {{"CONSOLE", 1}, {"TEXT_FILE", 2}, {"SYSTEM_LOG", 4}},
               "Where log lines go; combine with |.", true);

    module.def("log", &Log, py::arg("message"), py::arg("severity") = 2, py::arg("prefix") = "Common", R"doc(
Queues one line for the logger's sinks unless severity is below the threshold of prefix (or of the
default entry). The logger starts on first use; its own thread writes the lines.)doc");
    module.def(
        "set_severity",
        [](const std::string& prefix, int severity) {
            CLogger::SetSeverity(prefix, static_cast<CLogger::ESeverity>(severity));
        },
        py::arg("prefix"), py::arg("severity"),
        "Sets the lowest Severity that lines of prefix need to be written (DEFAULT_SEVERITY_PREFIX: every\n"
        "prefix without a threshold of its own).");
    module.def("clear_severity", &CLogger::EraseSeverity, py::arg("prefix"),
               "Removes the threshold of prefix, which then follows the default entry.");
    module.attr("DEFAULT_SEVERITY_PREFIX") = CLogger::SEVERITY_DEFAULT_PREFIX;
    module.def("set_sinks", &SetSinks, py::arg("sinks"), py::arg("force") = false, R"doc(
Selects the sinks (LogSink flags; 0: automatic, the system log). A running logger keeps its sinks unless
force is true or it was started with automatic sinks.)doc");
    module.def("set_log_folder", &SetLogFolder, py::arg("folder"), R"doc(
Moves the text files to folder/log (folder must exist). The running logger is stopped after writing
what is queued; the next line starts a file in the new place.)doc");
    module.def(
        "log_files_folder", []() { return FilePath{TovCommon::CTextFileLogger::GetLogFolder()}; },
        "The folder the text-file sink writes into.");
    module.def("shutdown", &Shutdown, R"doc(
Stops the logger after writing every queued line. Called at interpreter exit; the next line starts the
logger again.)doc");
    // atexit runs its callbacks while the interpreter still works, which the GIL release in
    // Shutdown needs. They run in reverse order of registration, so handlers registered after this
    // import can still log. atexit.register returns the callback, and the module attribute holds
    // that.
    module.add_object("_shutdown_at_exit",
                      py::module_::import("atexit").attr("register")(py::cpp_function(&Shutdown)));
}

}  // namespace TovCommonPython
