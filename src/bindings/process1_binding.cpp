// The classes of process 1 that scripts importing the module may use: the
// script parser `TestCaseParse`, the hierarchy matcher `XmlProcess`, the
// recorder `RecordScreenAndWidget` and the screen labeller `ImageLabel`.
// Every value crosses through the converter (bindings/convert.h); the
// operations that may take long (a page comparison, a recording, the
// labelling) run with the host's interpreter lock released.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "bindings/convert.h"
#include "bindings/released.h"
#include "hierarchy/xml_process.h"
#include "parsing/script_parser.h"
#include "recording/image_label.h"
#include "recording/record_screen_and_widget.h"

namespace py = pybind11;

namespace brannic {
namespace host {

namespace {

// Builds the message the host language uses for a missing attribute and throws it as
// AttributeError. It is marked noreturn, so the property getters below can dereference their
// optional right after the emptiness check, with no fallback path.
[[noreturn]] void missingAttribute(const char* cls, const char* name) {
  // Both names are wrapped in single quotes. For example, cls "ImageLabel" and name "sBridge"
  // give: 'ImageLabel' object has no attribute 'sBridge'.
  throw AttributeError(std::string("'") + cls + "' object has no attribute '" + name + "'");
}

// Writes the entries of `pairs` into the host's dict in place: an existing
// key keeps its position, a new one goes to the end, as the core's map does.
void writeBack(const NodePairs& pairs, py::handle dict) {
  // reinterpret_borrow takes a new reference to the handle without checking its type, so the
  // argument is expected to already be a dict. Writes through d change the caller's own object,
  // not a copy.
  py::dict d = py::reinterpret_borrow<py::dict>(dict);
  // Each pair is converted on its own and assigned by key. A key already present gets its value
  // overwritten, and nothing is ever removed: entries the host dict holds but pairs lacks stay as
  // they were.
  for (const auto& [k, v] : pairs) d[toHost(k)] = toHost(v);
}

// The parser.
void bindTestCaseParse(py::module_& m) {
  // The constructor is a factory lambda so that the three path arguments go through PathArg
  // conversion before TestCaseParse sees them. The two read-only properties convert the stored
  // paths back with pathToHost on every read.
  py::class_<TestCaseParse>(m, "TestCaseParse",
                            "The test script parser: TestCaseParse(inputScript, outputPath, appName) reads the "
                            "script (UTF-8) and makes the folder <outputPath>/<appName>; getTestCaseList() turns it "
                            "into the job's test cases.")
      .def(py::init([](const PathArg& inputScript, const PathArg& outputPath, const PathArg& appName) {
             // The raw pointer returned here is adopted by pybind11's factory init into the
             // class's default holder. A conversion error on any argument is raised before the
             // object is made.
             return new TestCaseParse(inputScript, outputPath, appName);
           }),
           "Reads the test script inputScript and makes the folder <outputPath>/<appName> when missing (the output "
           "root must exist). Raises OSError when the script cannot be read or the folder made, "
           "UnicodeDecodeError when the script is not UTF-8 (naming the line and the column), ValueError when it "
           "declares another encoding than UTF-8.",
           py::arg("inputScript"), py::arg("outputPath"), py::arg("appName"))
      .def("getTestCaseList", [](TestCaseParse& p) { return toHost(p.getTestCaseList()); },
           "Returns a new brannic.List of test cases, each a list of step records (brannic.Dict), one test case "
           "per driver line, and makes the folders <k> and <k>_ of every test case k. Raises IndexError or "
           "ValueError, naming the line, for a step line that cannot be read.")
      .def_property_readonly("outputPath", [](const TestCaseParse& p) { return pathToHost(p.outputPath); },
                             "The output root given to the constructor.")
      .def_property_readonly("appName", [](const TestCaseParse& p) { return pathToHost(p.appName); },
                             "The app name given to the constructor.");
}

// The matcher.
void bindXmlProcess(py::module_& m) {
  // Most lambdas here only convert arguments and results around one XmlProcess call. Three differ:
  // isXmlMatch drops the interpreter lock during the comparison; getMostNearNode reshapes its
  // result; denoteSublingNodeAsSureMatch copies an update back into a dict the caller passed. Node
  // arguments are converted again on every call.
  py::class_<XmlProcess>(m, "XmlProcess",
                         "The UI hierarchy matcher: XmlProcess() compares the hierarchy dumps of two screens "
                         "(isXmlMatch) and offers the steps of a comparison and a few tree operations. One object "
                         "serves any number of comparisons, one after the other.")
      .def(py::init<>(), "Makes a matcher with empty counters and lists.")
      // State. The counting maps are handed out as snapshots (new dicts);
      // the accumulator lists as new lists, and are replaced on assignment.
      .def_property_readonly("classDic", [](const XmlProcess& x) { return toHost(x.classDic.toDict()); },
                             "The class counter of the page being annotated, as a new dict {value: count}.")
      .def_property_readonly("idDic", [](const XmlProcess& x) { return toHost(x.idDic.toDict()); },
                             "The resource-id counter of the page being annotated, as a new dict {value: count}.")
      .def_property_readonly("descriptDic", [](const XmlProcess& x) { return toHost(x.descriptDic.toDict()); },
                             "The content-desc counter of the page being annotated, as a new dict {value: count}.")
      .def_property_readonly("textDic", [](const XmlProcess& x) { return toHost(x.textDic.toDict()); },
                             "The text counter of the page being annotated, as a new dict {value: count}.")
      .def_property(
          "childNodeRes", [](const XmlProcess& x) { return toHost(x.childNodeRes); },
          [](XmlProcess& x, py::handle v) { x.childNodeRes = nodeListFromHost(v); },
          "The candidate leaves getChildNodeList gathered, as a new list of elements; assigning replaces them.")
      .def_property(
          "parentNodeRes", [](const XmlProcess& x) { return toHost(x.parentNodeRes); },
          [](XmlProcess& x, py::handle v) { x.parentNodeRes = nodeListFromHost(v); },
          "The containers getParentNodeList gathered (post-order), as a new list of elements; assigning replaces "
          "them.")
      .def_property(
          "res",
          [](const XmlProcess& x) {
            // res is an optional field, and an empty optional means it was never assigned. That
            // case raises AttributeError instead of returning None, matching what a script sees
            // for an attribute that does not exist.
            if (!x.res) missingAttribute("XmlProcess", "res");
            // This dereference is reached only after the check above, because missingAttribute
            // never returns. The setter below engages the optional by assigning the converted
            // list.
            return toHost(*x.res);
          },
          [](XmlProcess& x, py::handle v) { x.res = listFromHost(v); },
          "The attribute maps the tree operations collect (getUIElementsList, printAllnodes, printAlChildnodes), "
          "the list itself. AttributeError before it was set.")
      .def_property(
          "certainNode",
          [](const XmlProcess& x) {
            // Same pattern as res: an empty optional reads as a missing attribute. Once assigned
            // through the setter, any converted value, including "", counts as set.
            if (!x.certainNode) missingAttribute("XmlProcess", "certainNode");
            // Only reached when certainNode holds a value. That value goes back through toHost as
            // whatever fromHost produced when it was stored.
            return toHost(*x.certainNode);
          },
          [](XmlProcess& x, py::handle v) { x.certainNode = fromHost(v); },
          "The element findCertainNode found (set it to \"\" before a search). AttributeError before it was set.")

      // Page model.
      .def("getRoot", [](XmlProcess& x, const std::string& xmlFile) { return toHost(x.getRoot(xmlFile)); },
           "Parses a hierarchy dump given as text (xmlFile is the text, not a file name) and "
           "returns its root element, not annotated. Raises xml.etree.ElementTree.ParseError when "
           "the text is not well-formed XML.",
           py::arg("xmlFile"))
      .def("initIDDic", &XmlProcess::initIDDic,
           "Empties the four counters (classDic, idDic, descriptDic, textDic).")
      .def("denoteCurrentXmlIndex", [](XmlProcess& x, py::handle root) { x.denoteCurrentXmlIndex(nodeFromHost(root)); },
           "Annotates root and its whole subtree in place: every element with a class gets x, y, "
           "w, h from its bounds and its ordinals classIndex, idIndex, content-descIndex, "
           "textIndex; every child gets parent. Returns None.",
           py::arg("root"))
      .def("getChildNodeList", [](XmlProcess& x, py::handle root) { x.getChildNodeList(nodeFromHost(root)); },
           "Appends the candidate leaves of root's subtree to childNodeRes, in document order. "
           "Returns None.",
           py::arg("root"))
      .def("getParentNodeList", [](XmlProcess& x, py::handle root) { x.getParentNodeList(nodeFromHost(root)); },
           "Appends the containers of root's subtree to parentNodeRes, in post-order. Returns "
           "None.",
           py::arg("root"))

      // Pair rule, overlap, item containers.
      .def("isNodeMatched",
           [](const XmlProcess& x, py::handle node1, py::handle node2, bool isCompleteMatched, bool isChildNode) {
             // Both elements are converted anew for each call and compared by the core as their
             // attribute maps currently stand. The two flags are passed through unchanged.
             return x.isNodeMatched(nodeFromHost(node1), nodeFromHost(node2), isCompleteMatched, isChildNode);
           },
           "Whether two elements pair by the sure rule (isCompleteMatched) or the possible rule, "
           "read from their attribute maps as they are now; isChildNode has no effect.",
           py::arg("node1"), py::arg("node2"), py::arg("isCompleteMatched"), py::arg("isChildNode"))
      .def("getMostNearNode",
           [](const XmlProcess& x, py::handle temp_SimilarNode, py::handle oldNode) {
             // The core returns a flag together with an element. The element matters only when
             // found is true, so it is converted only in that branch.
             auto [found, node] = x.getMostNearNode(nodeListFromHost(temp_SimilarNode), nodeFromHost(oldNode));
             // (False, False) when none is found, as scripts unpack it.
             if (found) return py::tuple(py::make_tuple(true, toHost(node)));
             return py::tuple(py::make_tuple(false, false));
           },
           "Returns (True, element) for the first element of temp_SimilarNode whose bounds equal "
           "oldNode's, or (False, False) when none does.",
           py::arg("temp_SimilarNode"), py::arg("oldNode"))
      .def("isCoveredTwoNode",
           [](const XmlProcess& x, py::handle node1, py::handle node2, bool larger) {
             // larger is exposed under the keyword isConsiderNode1LargerThanNode2 with default
             // false. A two-argument call therefore tests overlap alone.
             return x.isCoveredTwoNode(nodeFromHost(node1), nodeFromHost(node2), larger);
           },
           "Whether the rectangles of node1 and node2 share interior area (False when either "
           "lacks x, y, w or h); with isConsiderNode1LargerThanNode2, node1's area must also not "
           "be smaller.",
           py::arg("node1"), py::arg("node2"), py::arg("isConsiderNode1LargerThanNode2") = false)
      .def("isCoveredNodeList",
           [](const XmlProcess& x, py::handle nodeList) { return x.isCoveredNodeList(nodeListFromHost(nodeList)); },
           "Whether two elements at different positions of nodeList overlap.",
           py::arg("nodeList"))
      .def("getNodeListParent",
           [](const XmlProcess& x, py::handle nodeList) {
             // The whole input list is converted before the call. The result is converted after
             // it, one parent per input element, in the same order.
             return toHost(x.getNodeListParent(nodeListFromHost(nodeList)));
           },
           "Returns the parents of the elements of nodeList, in order. Raises RuntimeError at an "
           "element without a parent.",
           py::arg("nodeList"))
      .def("denoteMaxNoneCoveredParentToChildNode",
           [](const XmlProcess& x, py::handle oldList, py::handle newList) {
             // The core returns both child-to-container maps together. The structured binding
             // splits them so each becomes its own host object.
             auto [o, n] = x.denoteMaxNoneCoveredParentToChildNode(nodeListFromHost(oldList), nodeListFromHost(newList));
             // The old map comes first and the new map second, matching the argument order
             // oldChildNodeList, newChildNodeList.
             return py::make_tuple(toHost(o), toHost(n));
           },
           "Returns (oldChild2ParentDic, newChild2ParentDic): each leaf whose resource-id occurs "
           "more than twice over both lists, mapped to its item container.",
           py::arg("oldChildNodeList"), py::arg("newChildNodeList"))

      // Propagation, promotion, pairing, verdict.
      .def("denoteSublingNodeAsSureMatch",
           [](const XmlProcess& x, py::handle oldNode, py::handle candidate, py::handle oldC2P, py::handle newC2P,
              py::handle newChildNodeList, py::handle subingMatchedParentNodePairs) {
             // The recorded pairs are converted into a local NodePairs that outlives the call.
             // Whatever the core adds to it can then be copied back; conversion alone would leave
             // the caller's dict unchanged.
             NodePairs recorded = nodePairsFromHost(subingMatchedParentNodePairs);
             // The other two maps and the leaf list are temporaries converted only for this call.
             // Only recorded survives it.
             auto [pairs, used] =
                 x.denoteSublingNodeAsSureMatch(nodeFromHost(oldNode), nodeFromHost(candidate),
                                                nodePairsFromHost(oldC2P), nodePairsFromHost(newC2P),
                                                nodeListFromHost(newChildNodeList), recorded);
             // The item-container pair is recorded in the caller's own map.
             writeBack(recorded, subingMatchedParentNodePairs);
             // By this point the write-back has already updated the caller's dict, so the new
             // container pair is there before the tuple reaches the script. The tuple keeps the
             // core's order: pairs first, then used.
             return py::make_tuple(toHost(pairs), toHost(used));
           },
           "Propagates the sure pair (oldNode, sureMatchCandidateNode) to the siblings inside "
           "their item containers. Returns (sublingMatchedNodePairs, shouldMatchedNewNodeList) "
           "and records the container pair in subingMatchedParentNodePairs (a dict, changed in "
           "place).",
           py::arg("oldNode"), py::arg("sureMatchCandidateNode"), py::arg("oldChild2ParentDic"),
           py::arg("newChild2ParentDic"), py::arg("newChildNodeList"), py::arg("subingMatchedParentNodePairs"))
      .def("sublingProcessPossibleParentMatchPair",
           [](const XmlProcess& x, py::handle possible, py::handle recorded) {
             // Here the recorded container pairs are read-only input, and nothing is copied back
             // to the caller's dict. The possible pairs go through the same candidate converter
             // that scoreTwoNode uses for its possibleMatchPair.
             auto [pairs, still] = x.sublingProcessPossibleParentMatchPair(nodeCandidatesFromHost(possible),
                                                                          nodePairsFromHost(recorded));
             // The promoted (now sure) container pairs come first, then the possible pairs still
             // left over.
             return py::make_tuple(toHost(pairs), toHost(still));
           },
           "Promotes the possible container pairs that the recorded item-container pairs cover. "
           "Returns (sure container pairs, the possible ones left).",
           py::arg("possibleParentMatchPair"), py::arg("sublingMatchedParentNodePairs"))
      .def("matchNodePair",
           [](const XmlProcess& x, py::handle oldList, py::handle newList, py::handle oldC2P, py::handle newC2P) {
             // The five fields of LeafMatchResult are laid out in a fixed order that scripts
             // unpack by position. Reordering the make_tuple arguments would change what each
             // script variable receives.
             LeafMatchResult r = x.matchNodePair(nodeListFromHost(oldList), nodeListFromHost(newList),
                                                 nodePairsFromHost(oldC2P), nodePairsFromHost(newC2P));
             // Each field is converted on its own, so the five results are separate host objects.
             return py::make_tuple(toHost(r.matchedPairs), toHost(r.possibleMatchPair), toHost(r.notMatchedOldNodeList),
                                   toHost(r.notMatchedNewNodeList), toHost(r.subingMatchedParentNodePairs));
           },
           "Pairs two lists of leaves: a sure pass with sibling propagation, then a possible "
           "pass. Returns (matchedPairs, possibleMatchPair, notMatchedOldNodeList, "
           "notMatchedNewNodeList, subingMatchedParentNodePairs).",
           py::arg("oldChildNodeList"), py::arg("newChildNodeList"), py::arg("oldChild2ParentDic"),
           py::arg("newChild2ParentDic"))
      .def("isXmlMatch",
           [](XmlProcess& x, const TextArg& xml1, const TextArg& xml2, bool isSureLevelMatch, bool isSureMatch,
              double givenThreshold, bool /*isBuildSBridge*/) {
             // The two texts are read where they lie, without the interpreter
             // lock: a str or bytes cannot change, and the call holds them.
             std::optional<ComparisonOutcome> r;
             {
               // LockReleased holds the interpreter lock off for this inner block only. Because
               // the outcome must be built without the lock but converted with it, the result
               // lives in an optional declared outside the block and is emplaced inside it.
               LockReleased release;
               // The core method called is compareTexts, and the unnamed isBuildSBridge argument
               // is never forwarded. If compareTexts throws, leaving the block restores the lock
               // before the exception reaches pybind11's translation.
               r.emplace(x.compareTexts(xml1.text(), xml2.text(), isSureLevelMatch, isSureMatch, givenThreshold));
             }
             // toHost runs after the block, with the lock held again, since building host objects
             // needs it. r is always engaged here: either emplace succeeded, or its exception
             // already left the lambda.
             return toHost(*r);
           },
           "Compares the old page xml1 with the new page xml2 (hierarchy dump texts). Returns the "
           "8-tuple (verdict, leaf pairs, container pairs, possible leaf pairs, possible "
           "container pairs, old leaves without partner, new leaves without partner, score). The "
           "verdict needs the share of paired old leaves to reach givenThreshold (less 0.1 with "
           "isSureMatch); isBuildSBridge has no effect. Raises xml.etree.ElementTree.ParseError "
           "for text that is not well-formed XML.",
           py::arg("xml1"), py::arg("xml2"), py::arg("isSureLevelMatch"), py::arg("isSureMatch"),
           py::arg("givenThreshold") = 0.6, py::arg("isBuildSBridge") = false)
      .def("scoreTwoNode",
           [](const XmlProcess& x, py::handle matched, py::handle possible, py::handle notOld, py::handle notNew) {
             // Both scores come back as plain doubles and go into the tuple without toHost. big
             // comes first and sure second.
             auto [big, sure] = x.scoreTwoNode(nodePairsFromHost(matched), nodeCandidatesFromHost(possible),
                                               nodeListFromHost(notOld), nodeListFromHost(notNew));
             // pybind11 turns the two doubles into host floats. By the docstring's definitions big
             // counts every leaf that sure counts and more, so big is never below sure.
             return py::make_tuple(big, sure);
           },
           "Returns (share with a partner or possible partners, share with a partner) of the old "
           "leaves of a comparison; (0.0, 0.0) when there are none.",
           py::arg("matchedChildNodePairList"), py::arg("possibleMatchPair"), py::arg("notMatchedOldNodeList"),
           py::arg("notMatchedNewNodeList"))

      // Auxiliary tree operations.
      .def("getUIElementsList", [](XmlProcess& x, const PathArg& xmlFile) { return toHost(x.getUIElementsList(xmlFile)); },
           "Sets res to a new list, reads the dump file xmlFile and appends the attribute map of "
           "every element with a class (pre-order). Returns res. Raises OSError for a file that "
           "cannot be read, ParseError for bad XML.",
           py::arg("xmlFile"))
      .def("printAllnodes", [](XmlProcess& x, py::handle node) { x.printAllnodes(nodeFromHost(node)); },
           "Appends to res the attribute maps of the elements with a class in node's subtree (pre-order). "
           "Raises AttributeError when res was never set.",
           py::arg("node"))
      .def("printAlChildnodes", [](XmlProcess& x, py::handle node) { x.printAlChildnodes(nodeFromHost(node)); },
           "Appends to res the attribute maps of the leaves of node's subtree (document order). "
           "Raises AttributeError when res was never set.",
           py::arg("node"))
      .def("findCertainNode",
           [](XmlProcess& x, py::handle root, py::handle certainNode) {
             // The certainNode argument is converted with dictFromHost, so the search compares
             // attribute maps rather than elements. The result lands in the certainNode field and
             // is read back through the property.
             x.findCertainNode(nodeFromHost(root), dictFromHost(certainNode));
           },
           "Sets certainNode to the first element under root (pre-order) whose attribute map "
           "equals certainNode, unless certainNode already holds something other than \"\". Raises "
           "AttributeError when certainNode was never set.",
           py::arg("root"), py::arg("certainNode"))
      .def("getParentNodeListWithinGivenLevel",
           [](const XmlProcess& x, py::handle givenNode, long long parentLevel) {
             // parentLevel arrives as long long and is passed on unchanged. A value pybind11
             // cannot convert to an integer fails the argument conversion with TypeError before
             // this lambda runs.
             return toHost(x.getParentNodeListWithinGivenLevel(nodeFromHost(givenNode), parentLevel));
           },
           "Returns up to parentLevel ancestors of givenNode, nearest first.",
           py::arg("givenNode"), py::arg("parentLevel"))
      .def("denotePartialSameParentAsSameByMarchedChildNode",
           [](const XmlProcess& x, py::handle oldNode, py::handle newNode) {
             // isMatchedTwoParent is a plain bool placed in the tuple as is; only the list of
             // ancestor pairs goes through toHost.
             auto [matched, pairs] =
                 x.denotePartialSameParentAsSameByMarchedChildNode(nodeFromHost(oldNode), nodeFromHost(newNode));
             return py::make_tuple(matched, toHost(pairs));
           },
           "Climbs both trees from the pair (oldNode, newNode) and pairs their ancestors. Returns "
           "(isMatchedTwoParent, matchedParentNodePairList).",
           py::arg("oldNode"), py::arg("newNode"))
      .def("matchXml",
           [](const XmlProcess& x, py::handle oldNode, py::handle newNode, py::handle pairs) {
             // The core's bool is returned directly and pybind11 makes it a host bool. The given
             // pairs are converted only for this call, and nothing is written back.
             return x.matchXml(nodeFromHost(oldNode), nodeFromHost(newNode), nodePairsFromHost(pairs));
           },
           "Whether the subtrees below oldNode and newNode correspond, by the sure rule or the "
           "given pairs matchedNodePairList.",
           py::arg("oldNode"), py::arg("newNode"), py::arg("matchedNodePairList"));
}

// The recorder.
void bindRecordScreenAndWidget(py::module_& m) {
  // instrumentDriver runs through runReleased, so the whole replay happens without the interpreter
  // lock. get_xml_as_file is static and needs no instance. The two read-only properties convert
  // the stored containers on each read.
  py::class_<RecordScreenAndWidget>(m, "RecordScreenAndWidget",
                                    "Process 1: RecordScreenAndWidget(apkPath, testCaseList, desired_caps) replays "
                                    "the test cases on the old app (instrumentDriver) and records every step.")
      .def(py::init([](const PathArg& apkPath, py::handle testCaseList, py::handle desired_caps) {
             // apkPath, the list and the dict are all converted before the constructor runs. A bad
             // argument therefore raises before any RecordScreenAndWidget exists.
             return new RecordScreenAndWidget(apkPath, listFromHost(testCaseList), dictFromHost(desired_caps));
           }),
           "Keeps the test cases (from TestCaseParse.getTestCaseList) and the capabilities, and sets their app "
           "to apkPath. A brannic.List / brannic.Dict is shared, a plain list or dict copied.",
           py::arg("apkPath"), py::arg("testCaseList"), py::arg("desired_caps"))
      .def("instrumentDriver",
           [](RecordScreenAndWidget& r) { runReleased([&r] { r.instrumentDriver(); }); },
           "Process 1: removes the installed app with adb, then replays every test case on the "
           "device at BRANNIC_APPIUM_URL and fills the step records in place (widget, xml, "
           "nextXml), saving each step's screenshot and dump. Returns None; device and file "
           "errors are raised.")
      .def_static("get_xml_as_file",
                  [](const std::string& xml, const PathArg& path) { RecordScreenAndWidget::get_xml_as_file(xml, path); },
                  "Writes the text xml to the file path as UTF-8, replacing its content; an empty path writes "
                  "nothing. Raises OSError when the file cannot be written.",
                  py::arg("xml"), py::arg("path"))
      .def_property_readonly("testCaseList", [](const RecordScreenAndWidget& r) { return toHost(r.testCaseList); },
                             "The test cases the recorder fills (the shared list itself).")
      .def_property_readonly("desired_caps", [](const RecordScreenAndWidget& r) { return toHost(r.desired_caps); },
                             "The capabilities every session is opened with (the shared map itself).");
}

// The labeller.
void bindImageLabel(py::module_& m) {
  // Works like the recorder: the long getXmlLabel runs through runReleased. Two members report an
  // unset bridge differently: getSBridge's RuntimeError cannot come from this lambda, while the
  // sBridge property raises AttributeError from its own check.
  py::class_<ImageLabel>(m, "ImageLabel",
                         "The screen labeller: ImageLabel(testCaseList) numbers the distinct screen states of a "
                         "recording (getXmlLabel) and gives the screen bridge (getSBridge).")
      .def(py::init([](py::handle testCaseList) { return new ImageLabel(listFromHost(testCaseList)); }),
           "Keeps the recorded test cases; a brannic.List is shared, a plain list copied.",
           py::arg("testCaseList"))
      .def("getXmlLabel", [](ImageLabel& l) { runReleased([&l] { l.getXmlLabel(); }); },
           "Numbers the distinct screen states of the recording: writes sIndex into every step in "
           "place and builds a new screen bridge. Returns None.")
      .def("getSBridge", [](const ImageLabel& l) { return toHost(l.getSBridge()); },
           "Returns the screen bridge of the last getXmlLabel: a dict from the page source of "
           "each screen state's first step to its number (1, 2, ...). Raises RuntimeError before "
           "the first getXmlLabel.")
      .def_property_readonly("testCaseList", [](const ImageLabel& l) { return toHost(l.testCaseList); },
                             "The test cases the labeller writes sIndex into (the shared list itself).")
      .def_property_readonly(
          "sBridge",
          [](const ImageLabel& l) {
            // sBridge stays an empty optional until getXmlLabel fills it. It is reported like
            // XmlProcess.res: an AttributeError, never None.
            if (!l.sBridge) missingAttribute("ImageLabel", "sBridge");
            // Only reached after the check above, because missingAttribute never returns. The map
            // is converted again on every read.
            return toHost(*l.sBridge);
          },
          "The screen bridge of the last getXmlLabel. AttributeError before the first one.");
}

}  // namespace

// Each helper adds one class to m. None of them refers to another's type in its signatures, so the
// order below only sets the order of definition within the module.
void bindProcess1(py::module_& m) {
  bindTestCaseParse(m);
  bindXmlProcess(m);
  bindRecordScreenAndWidget(m);
  bindImageLabel(m);
}

}  // namespace host
}  // namespace brannic
