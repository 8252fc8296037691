"""The logger from Python: lines reach the text-file sink, thresholds per prefix hold lines back."""
import tovcommon
from tovcommon import LogSink, Severity


def test_lines_reach_the_text_files_subject_to_thresholds(scratch):
    tovcommon.set_log_folder(scratch)
    tovcommon.set_sinks(LogSink.TEXT_FILE, force=True)
    tovcommon.set_severity("PyTest", Severity.WARNING)
    try:
        tovcommon.log("held back", Severity.INFO, "PyTest")
        tovcommon.log("written", Severity.ERROR, "PyTest")
        tovcommon.shutdown()  # writes what is queued
    finally:
        tovcommon.clear_severity("PyTest")

    folder = tovcommon.log_files_folder()
    assert folder == scratch / "log"
    text = "".join(path.read_text() for path in folder.glob("*-Log.txt"))
    assert "PyTest (" in text and "written" in text
    assert "held back" not in text
