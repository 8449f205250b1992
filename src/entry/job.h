// The entry operation: one whole repair job.
#pragma once

#include <string>

namespace brannic {

// The help text the host shows for the entry operation.
extern const char* const kEntryDoc;

// Moves the keypoint drawing and the log files of the job's working folder
// (open as `workingFolderFd`, whose path was `workingPath` when the job
// started: it names the entries in the errors) into a "log" folder there,
// made empty first. Every entry is named relative to the descriptor, never
// through the working directory of the moment.
void gatherLogs(int workingFolderFd, const std::string& workingPath);

void runJob(const std::string& app_name, const std::string& testcase, const std::string& root_path,
            const std::string& old_apk, const std::string& new_apk, const std::string& platform_version,
            const std::string& tool);

}  // namespace brannic
