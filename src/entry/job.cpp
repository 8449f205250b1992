#include "entry/job.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "entry/appium_setting.h"
#include "entry/module_setup.h"
#include "entry/package_facts.h"
#include "parsing/script_check.h"
#include "parsing/script_parser.h"
#include "parsing/script_text.h"
#include "platform/os/clock.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/os/folder_lock.h"
#include "platform/os/fs.h"
#include "platform/os/file_bytes.h"
#include "platform/os/heap.h"
#include "platform/os/owned_fd.h"
#include "platform/os/process.h"
#include "platform/os/settings.h"
#include "platform/values/text.h"
#include "platform/services/http.h"
#include "platform/services/ocr/ocr.h"
#include "platform/services/store.h"
#include "platform/services/webdriver/webdriver.h"
#include "recording/image_label.h"
#include "recording/record_screen_and_widget.h"
#include "repair/repair_v5.h"
#include "vision/keypoint_cache.h"

namespace brannic {

const char* const kEntryDoc = R"doc(Repair the GUI test script of an Android app for its updated version.

brannic(app_name, testcase, root_path, old_apk, new_apk, platform_version, tool)

Replays the test script <root_path>/<testcase>.py on the old app package
(recording screenshots, hierarchy dumps and widget bounds of every step),
then replays it on the new app package, finds every step's widget again and
writes the repaired script, the repair reports and the stores into
<root_path>/<tool>_output/<app_name>.

The seven arguments stand for the options of the command-line launcher;
each option takes a text and defaults to none:

  -a, --appname          app_name          the app's name
  -c, --testcase         testcase          the test script's name, without ".py"
  -r, --rootPath         root_path         the folder that holds the test script
  -o, --oldApk           old_apk           the app package of version n
  -n, --newApk           new_apk           the app package of version n+1
  -v, --platformVersion  platform_version  the device's platform version
  -l, --tool             tool              the tool word ("trallo" runs the repair)

The module has no command line of its own: a script calls brannic.brannic(...).
)doc";

namespace {

// An app package path must name a file: the host's errors for a path that
// is missing or a folder, before anything of the job is touched.
// The path, and what it names when that differs (a link, a relative
// path), for the refusals.
std::string shownPath(const std::string& given, const std::string& real) {
  return reprStr(given) + (real == given ? std::string() : " (that is " + reprStr(real) + ")");
}

// A path the job takes from its arguments: as given, for the messages, and
// made absolute once, against the working folder the job started in, for
// everything the job reads, writes, stores or hands to a child. Another
// thread's change of the working directory during the job then moves
// nothing of it: neither what it reads nor where it writes.
struct JobPath {
  std::string given;
  std::string path;
};

void requireFile(const JobPath& file) {
  if (contains(file.path, std::string_view("\0", 1))) throw ValueError("embedded null byte");
  switch (pathKind(file.path, true)) {
    case PathKind::None: throw osError(ENOENT, file.given);
    case PathKind::Folder: throw osError(EISDIR, file.given);
    default: break;
  }
}

// The job's working folder, fixed when it starts: the folder itself, open,
// and the path it had then, for the messages. Every file the job makes,
// moves or removes there goes through the descriptor, so a change of the
// working directory during the job (another thread's chdir) changes
// nothing of it.
struct WorkingFolder {
  OwnedFd fd;
  std::string path;
};

WorkingFolder openJobWorkingFolder() {
  WorkingFolder here;
  // The path is asked after the folder is opened: a chdir by another thread
  // in between would give the path of another folder, so the two are
  // matched by identity, and asked again until they agree.
  for (int tries = 0;; ++tries) {
    here.fd = openWorkingFolder();
    here.path = currentFolder();
    if (tries == 100 || fileIdOfPath(here.path) == fileIdOf(here.fd.get(), here.path)) return here;
  }
}

// A path of the job's arguments, as given and made absolute against the
// working folder the job started in.
JobPath fromWorkingFolder(const WorkingFolder& here, const std::string& given) {
  return {given, joinPath(here.path, given)};
}

// The job empties its output root at its start: an input found inside it
// would be deleted before it is used (a repaired script given for the next
// version, a package kept there), and a working folder or its log folder
// inside it would lose the log files gathered there. Inside is told by the
// paths (links resolved) and by the identity of every folder of the output
// root, so that any route to one of them (a bind mount of it included)
// counts. A mount point below the output root is refused as well: the
// emptying stays on the output root's own mount and would stop there,
// halfway, so the job refuses before anything is touched.
void refuseInsideOutputRoot(const JobPath& output, const JobPath& appScript, const JobPath& old_apk,
                            const JobPath& new_apk, const WorkingFolder& here) {
  const std::string root = realPath(output.path);
  FolderTree tree;
  if (pathKind(output.path, false) == PathKind::Folder) {
    const OwnedFd fd = openFolder(output.path);
    tree = surveyFolderTree(fd.get(), root);
  }
  // The path inside the output root that `path` names, as `real` when that
  // lies in it, else through the folder of the output root found on its
  // way up.
  const auto inside = [&](const std::string& path) -> std::optional<std::string> {
    const std::string real = realPath(path);
    if (pathWithin(real, root)) return real;
    return pathWithinFolders(real, tree.folders);
  };
  const std::string emptied = " lies inside the output root " + shownPath(output.given, root) +
                              ", which the job empties at its start: ";
  const std::pair<const char*, const JobPath*> inputs[] = {
      {"the script ", &appScript}, {"the old app package ", &old_apk}, {"the new app package ", &new_apk}};
  for (const auto& [what, path] : inputs)
    if (const auto real = inside(path->path))
      throw ValueError(what + shownPath(path->given, *real) + emptied + "copy it out of the output root first");
  const std::string gathered = "the job gathers its log files into 'log' there at its end; run it from another folder";
  std::optional<std::string> real = inside(here.path);
  if (!real) {
    // The folder itself, whatever path it has now.
    const auto found = tree.folders.find(fileIdOf(here.fd.get(), here.path));
    if (found != tree.folders.end()) real = found->second;
  }
  if (real) throw ValueError("the working folder " + shownPath(here.path, *real) + emptied + gathered);
  const std::string log = joinPath(here.path, "log");
  if (const auto realLog = inside(log))
    throw ValueError("the working folder's log folder " + shownPath(log, *realLog) + emptied + gathered);
  if (!tree.mountPoints.empty())
    throw ValueError("the mount point " + reprStr(tree.mountPoints.front()) + emptied +
                     "the job never empties what is mounted there; unmount it or give another root_path");
}

// The app's folder is an entry of the output root: a name that is no plain
// folder name would put the job's files into the output root itself, its
// parent or any other place.
void refuseAppNameOutsideOutputRoot(const std::string& app_name, const std::string& outputPath) {
  if (contains(app_name, std::string_view("\0", 1))) throw ValueError("embedded null byte");
  if (!isPlainName(app_name))
    throw ValueError("app_name " + reprStr(app_name) + " is not one plain folder name (not empty, '.' or '..', "
                     "and without a path separator): it names the app's folder in the output root " +
                     reprStr(outputPath));
}

// The script as the job read it, and the test cases its check walked from
// its lines.
struct CheckedScript {
  ScriptText text;
  List testCaseList;
};

// What the job reads before it touches anything: the script as UTF-8 text
// that the host compiles, both app packages as files, none of them inside
// the output root (nor the working folder), and the script's lines as test
// cases the job can replay as Python would run them. Returns the script as
// read and its test cases as checked: the job works from them alone and
// never reads the file nor walks its lines again.
CheckedScript checkJobInputs(const JobPath& appScript, const JobPath& old_apk, const JobPath& new_apk,
                             const JobPath& outputPath, const std::string& app_name, const WorkingFolder& here) {
  refuseAppNameOutsideOutputRoot(app_name, outputPath.given);
  // A FIFO or a device is refused before it is read: its reading might
  // never end. A coding declaration other than UTF-8 and bytes that are not
  // UTF-8 are refused naming their line.
  ScriptText script = readScriptText(appScript.path);
  compileWithHost(script.bytes, appScript.given);
  requireFile(old_apk);
  requireFile(new_apk);
  refuseInsideOutputRoot(outputPath, appScript, old_apk, new_apk, here);
  // The step records hold the paths of the files the job writes for each
  // step, absolute, so that they name the same files wherever the working
  // directory is when they are written and read.
  List testCaseList = walkTestCases(script, outputPath.path, app_name);
  checkJobScript(script, testCaseList);
  return {std::move(script), std::move(testCaseList)};
}

// Refuses a capability the script sets that starts the app elsewhere than
// the job does: the job starts every test case at the package id and
// launch activity read from the old package, and writes its own
// capabilities.
void refuseCapabilitiesTheJobReplaces(const ScriptText& script, const PackageFacts& facts) {
  checkScriptCapabilities(script, facts.appPackage, facts.appActivity);
}

// Both packages' facts, read before anything is touched so that the
// script's capabilities can be checked against them. A package that aapt
// ran on and did not read as one ends the job after the output root was
// emptied, as it always has: that error is kept in `notAPackage` for the
// caller to raise then, and no capability is checked without the facts.
// Any other error of the reading ends the job at once, nothing touched: an
// aapt that cannot be started (the OSError of why, naming aapt), a time
// limit, a stop. aapt is handed the packages' absolute paths.
std::optional<PackageFacts> readPackageFactsFirst(const JobPath& old_apk, const JobPath& new_apk,
                                                  std::exception_ptr& notAPackage) {
  try {
    return getPackageFacts(old_apk.path, new_apk.path, old_apk.given, new_apk.given);
  } catch (const AssertionError&) {
    notAPackage = std::current_exception();
    return std::nullopt;
  }
}

// Makes the output root when it is missing and takes it for this job. The
// lock is taken on the output root folder itself, which the job empties
// but never removes: a lock file beside it would be a file of the job
// outside its output root, and one inside it would go with the emptying.
// The folder's lock ends with the job, however it ends (platform/os/
// folder_lock.h). Only a folder is taken: a file or a link of that name is
// left alone and ends the job, as it always has.
std::unique_ptr<FolderLock> takeOutputRoot(const JobPath& outputPath) {
  switch (pathKind(outputPath.path, false)) {
    case PathKind::Link: throw OSError("Cannot call rmtree on a symbolic link: '" + outputPath.given + "'");
    case PathKind::Other: throw osError(ENOTDIR, outputPath.given);
    case PathKind::None: makeFolderIfMissing(outputPath.path); break;
    case PathKind::Folder: break;
  }
  std::unique_ptr<FolderLock> lock = FolderLock::tryTake(outputPath.path);
  if (!lock) {
    const std::string reason = "another job is running on this output root";
    throw OSError("[Errno " + std::to_string(EWOULDBLOCK) + "] " + reason + ": " + reprStr(outputPath.given),
                  EWOULDBLOCK, reason, outputPath.given);
  }
  return lock;
}

// The tool word names the output root, <root_path>/<tool>_output, which the
// job empties: a word that is no plain folder name would empty a folder
// elsewhere (beside root_path, or anywhere for an absolute word).
void refuseToolWordOutsideRoot(const std::string& tool, const std::string& root_path) {
  if (contains(tool, std::string_view("\0", 1))) throw ValueError("embedded null byte");
  if (!isPlainName(tool))
    throw ValueError("tool " + reprStr(tool) + " is not one plain folder name (not empty, '.' or '..', and "
                     "without a path separator): it names the output root, <tool>_output in root_path " +
                     reprStr(root_path));
}

// The job writes into its working folder (the log folder, the keypoint
// drawing): one it cannot write is found out here, before anything is
// touched, rather than after the output root was emptied and rewritten.
void refuseUnwritableWorkingFolder(const WorkingFolder& here) {
  if (const int err = folderWriteError(here.fd.get())) {
    const std::string reason = std::string("the working folder cannot be written (") + std::strerror(err) +
                               "), where the job gathers its log files at its end; run the job from a folder it "
                               "can write";
    throw OSError("[Errno " + std::to_string(err) + "] " + reason + ": " + reprStr(here.path), err, reason,
                  here.path);
  }
}

// At its end the job empties the folder 'log' of its working folder and
// gathers its log files there: an input, the output root or root_path
// inside it would be deleted by a job that otherwise ends well. Inside is
// told both by the paths (links resolved) and by the folders' identity, so
// that any path to that folder (a bind mount of it included) is refused.
void refuseInsideLogFolder(const WorkingFolder& here, const JobPath& root_path, const JobPath& outputPath,
                           const JobPath& appScript, const JobPath& old_apk, const JobPath& new_apk) {
  const std::string log = joinPath(here.path, "log");
  const std::string realLog = realPath(log);
  const std::optional<FileId> logId = fileIdAt(here.fd.get(), "log", log);
  const std::pair<const char*, const JobPath*> inputs[] = {{"the script ", &appScript},
                                                           {"the old app package ", &old_apk},
                                                           {"the new app package ", &new_apk},
                                                           {"the output root ", &outputPath},
                                                           {"root_path ", &root_path}};
  for (const auto& [what, path] : inputs) {
    const std::string real = realPath(path->path);
    if (pathWithin(real, realLog) || (logId && pathWithinFolder(real, *logId)))
      throw ValueError(what + shownPath(path->given, real) + " lies inside the working folder's log folder " +
                       shownPath(log, realLog) + ", which the job empties at its end to gather its log files "
                       "there: move it out of that folder or run the job from another folder");
  }
}

// One job per working folder at a time: the module's log files and the log
// folder a job gathers them into are the working folder's, so two jobs
// there would mix and then lose each other's logs. The lock is the working
// folder's own (platform/os/folder_lock.h), taken on the folder the job
// started in: it ends with the job, and with its process however that dies.
std::unique_ptr<FolderLock> takeWorkingFolder(const WorkingFolder& here) {
  std::unique_ptr<FolderLock> lock = FolderLock::tryTakeAt(here.fd.get(), here.path);
  if (!lock) {
    const std::string reason = "another job is running in this working folder, where the module keeps its log "
                               "files; run each job from its own folder";
    throw OSError("[Errno " + std::to_string(EWOULDBLOCK) + "] " + reason + ": " + reprStr(here.path), EWOULDBLOCK,
                  reason, here.path);
  }
  return lock;
}

// Every setting of the environment the job will use, read as it will be
// read: a value not of its form ends the job here, before anything is
// touched, rather than halfway. Read under the job's SettingsFixedForJob,
// these are the values of the whole job.
void checkSettings() {
  sleepScaleSetting();
  childTimeLimitSeconds();
  http::connectTimeoutSeconds();
  http::requestTimeoutSeconds();
  webdriver::appiumEndpoint();
  OcrSettings::fromEnvironment();
}

// The entries of the job's working folder that a finished job moves into
// "log": the keypoint drawing and the four log files opened at load (there
// when the module was imported in that folder).
const char* const kGatheredEntries[] = {"12.png", "main.log", "RepairResult.log", "xmlProcess.log",
                                        "TestResult"};

}  // namespace

void gatherLogs(int workingFolderFd, const std::string& workingPath) {
  const std::string log = joinPath(workingPath, "log");
  if (pathKindAt(workingFolderFd, "log", true, log) == PathKind::Folder) removeAllAt(workingFolderFd, "log", log);
  makeFolderAtIfMissing(workingFolderFd, "log", log);
  const OwnedFd logFd = openFolderAt(workingFolderFd, "log", log);
  for (const char* name : kGatheredEntries) {
    const std::string shown = joinPath(workingPath, name);
    if (pathKindAt(workingFolderFd, name, false, shown) != PathKind::None)
      renameAt(workingFolderFd, name, logFd.get(), name, shown);
  }
  noteModuleLogsGathered();
}

void runJob(const std::string& app_name, const std::string& testcase, const std::string& root_path,
            const std::string& old_apk, const std::string& new_apk, const std::string& platform_version,
            const std::string& tool) {
  // The settings are the job's from here to its end, whatever the
  // environment holds later (another thread of the script may change it).
  const SettingsFixedForJob settingsFixed;
  checkSettings();
  // The working folder is the one the job starts in, to its end.
  const WorkingFolder here = openJobWorkingFolder();
  refuseUnwritableWorkingFolder(here);
  refuseToolWordOutsideRoot(tool, root_path);
  // Every path of the arguments, resolved once against the working folder
  // the job started in; a relative root_path stays where the job started.
  const JobPath root = fromWorkingFolder(here, root_path);
  const JobPath outputPath{joinPath(root_path, tool + "_output"), joinPath(root.path, tool + "_output")};
  const JobPath appScript{joinPath(root_path, testcase + ".py"), joinPath(root.path, testcase + ".py")};
  const JobPath oldApk = fromWorkingFolder(here, old_apk);
  const JobPath newApk = fromWorkingFolder(here, new_apk);
  // A job that cannot run its inputs ends before the previous results go.
  CheckedScript checked = checkJobInputs(appScript, oldApk, newApk, outputPath, app_name, here);
  const ScriptText& script = checked.text;
  refuseInsideLogFolder(here, root, outputPath, appScript, oldApk, newApk);
  std::exception_ptr notAPackage;
  const std::optional<PackageFacts> facts = readPackageFactsFirst(oldApk, newApk, notAPackage);
  if (facts) refuseCapabilitiesTheJobReplaces(script, *facts);

  // One job per working folder and one per output root at a time, to its
  // very end (log gathering included): a second one is refused before it
  // touches anything.
  const std::unique_ptr<FolderLock> workingFolderLock = takeWorkingFolder(here);
  const std::unique_ptr<FolderLock> outputRootLock = takeOutputRoot(outputPath);
  // Every job starts from an empty output root (every app's results under
  // it, not only this app's), emptied through the locked folder itself.
  removeFolderContentsAt(outputRootLock->fd(), outputPath.path);

  // The job's own files in its working folder (the keypoint drawing) go
  // through the locked folder's descriptor on this thread.
  const WorkingFolderScope workingFolderScope(workingFolderLock->fd());
  remakeGatheredModuleLogs(workingFolderLock->fd());
  // The keypoint detections of the repair reuse each other's freed memory
  // (platform/os/heap.h); it goes back to the system when the job ends.
  const HeapKeptForReuse heapKept;
  // The keypoints kept for this job's screenshots are of no use to the
  // next job, whichever way this one ends.
  struct ForgetKeypoints {
    ~ForgetKeypoints() { KeypointCache::shared().clear(); }
  } forgetKeypoints;
  if (notAPackage) std::rethrow_exception(notAPackage);

  // The server is handed the packages as given (it finds them itself).
  appiumSetting desired_capsObject("Android", platform_version, platform_version, true, "", old_apk, new_apk,
                                   facts->appPackage, facts->appActivity, facts->appNewPackage,
                                   facts->appNewActivity);

  const std::string appFolder = joinPath(outputPath.path, app_name);
  if (pathKind(appFolder, true) == PathKind::None) makeFolderIfMissing(appFolder);
  const std::string dbName = joinPath(appFolder, "testOldVersion.db");
  // Process 1: record the old version.
  List testCaseList;
  Dict sBridge;
  {
    Store store(dbName);
    TestCaseParse testParse(script, outputPath.path, app_name, std::move(checked.testCaseList));
    testCaseList = testParse.getTestCaseList();
    store.put("testCaseList", testCaseList);
    Dict desired_caps = desired_capsObject.set("old");
    RecordScreenAndWidget recordScreenWidget(old_apk, testCaseList, desired_caps);
    try {
      recordScreenWidget.instrumentDriver();
    } catch (Error& e) {
      // An error of a step's device work names the script line it came
      // from, whatever its kind.
      placeAtLine(e, recordScreenWidget.lineInProgress);
      throw;
    }
    ImageLabel xmlLabel(testCaseList);
    xmlLabel.getXmlLabel();
    sBridge = xmlLabel.getSBridge();
    store.put("testCaseList", testCaseList);
    store.close();
  }

  // Process 2: repair on the new version.
  consolePrint(
      "\nprocess 2----repair the broken tests in the updated version n+1; once the app is started, manually "
      "set the app into the target page.\n");
  Dict desired_caps = desired_capsObject.set("new");
  if (tool != "trallo") throw RuntimeError("please specific the tool with the parameter -l");
  const std::string repairedScript = joinPath(appFolder, "repairedScript.py");
  // The repaired script keeps each test case's own lines (its checks among
  // them) around the repaired steps.
  RepairV5 repairer(testCaseList, repairedScript, sBridge, app_name, outputPath.path, desired_caps, true, script);
  repairer.repair();

  // The repair run has shut logging down: the log files are closed now.
  gatherLogs(workingFolderLock->fd(), here.path);
}

}  // namespace brannic
