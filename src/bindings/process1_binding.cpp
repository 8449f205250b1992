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
#include "hierarchy/xml_process.h"
#include "parsing/script_parser.h"
#include "platform/interrupt.h"
#include "recording/image_label.h"
#include "recording/record_screen_and_widget.h"

namespace py = pybind11;

namespace brannic {
namespace host {

namespace {

[[noreturn]] void missingAttribute(const char* cls, const char* name) {
  throw AttributeError(std::string("'") + cls + "' object has no attribute '" + name + "'");
}

py::tuple pageResultToHost(const PageMatchResult& r) {
  return py::make_tuple(r.isMatchedTwoChildList, toHost(r.matchedChildNodePairList),
                        toHost(r.matchedParentNodePairListAfterSublingProcess), toHost(r.possibleMatchPair),
                        toHost(r.possibleParentMatchPairAfterSublingProcess), toHost(r.notMatchedOldNodeList),
                        toHost(r.notMatchedNewNodeList), r.scoreMappingBig);
}

// Writes the entries of `pairs` into the host's dict in place: an existing
// key keeps its position, a new one goes to the end, as the core's map does.
void writeBack(const NodePairs& pairs, py::handle dict) {
  py::dict d = py::reinterpret_borrow<py::dict>(dict);
  for (const auto& [k, v] : pairs) d[toHost(k)] = toHost(v);
}

// Runs a long operation of the core: the interpreter lock is released, so
// other threads of the host keep running, and a stop request of an earlier
// run is forgotten first.
template <typename F>
auto runReleased(F&& f) {
  clearInterrupt();
  py::gil_scoped_release release;
  return f();
}

}  // namespace

void bindProcess1(py::module_& m) {
  // ------------------------------------------------------------ parser
  py::class_<TestCaseParse>(m, "TestCaseParse", "Reads a test script into the job's test cases.")
      .def(py::init([](const PathArg& inputScript, const PathArg& outputPath, const PathArg& appName) {
             return new TestCaseParse(inputScript, outputPath, appName);
           }),
           py::arg("inputScript"), py::arg("outputPath"), py::arg("appName"))
      .def("getTestCaseList", [](TestCaseParse& p) { return toHost(p.getTestCaseList()); })
      .def_property_readonly("outputPath", [](const TestCaseParse& p) { return pathToHost(p.outputPath); })
      .def_property_readonly("appName", [](const TestCaseParse& p) { return pathToHost(p.appName); });

  // ------------------------------------------------------------ matcher
  py::class_<XmlProcess>(m, "XmlProcess", "The UI hierarchy matcher.")
      .def(py::init<>())
      // State. The counting maps are handed out as snapshots (new dicts);
      // the accumulator lists as new lists, and are replaced on assignment.
      .def_property_readonly("classDic", [](const XmlProcess& x) { return toHost(x.classDic.toDict()); })
      .def_property_readonly("idDic", [](const XmlProcess& x) { return toHost(x.idDic.toDict()); })
      .def_property_readonly("descriptDic", [](const XmlProcess& x) { return toHost(x.descriptDic.toDict()); })
      .def_property_readonly("textDic", [](const XmlProcess& x) { return toHost(x.textDic.toDict()); })
      .def_property(
          "childNodeRes", [](const XmlProcess& x) { return toHost(x.childNodeRes); },
          [](XmlProcess& x, py::handle v) { x.childNodeRes = nodeListFromHost(v); })
      .def_property(
          "parentNodeRes", [](const XmlProcess& x) { return toHost(x.parentNodeRes); },
          [](XmlProcess& x, py::handle v) { x.parentNodeRes = nodeListFromHost(v); })
      .def_property(
          "res",
          [](const XmlProcess& x) {
            if (!x.res) missingAttribute("XmlProcess", "res");
            return toHost(*x.res);
          },
          [](XmlProcess& x, py::handle v) { x.res = listFromHost(v); })
      .def_property(
          "certainNode",
          [](const XmlProcess& x) {
            if (!x.certainNode) missingAttribute("XmlProcess", "certainNode");
            return toHost(*x.certainNode);
          },
          [](XmlProcess& x, py::handle v) { x.certainNode = fromHost(v); })

      // Page model.
      .def("getRoot", [](XmlProcess& x, const std::string& xmlFile) { return toHost(x.getRoot(xmlFile)); },
           py::arg("xmlFile"))
      .def("initIDDic", &XmlProcess::initIDDic)
      .def("denoteCurrentXmlIndex", [](XmlProcess& x, py::handle root) { x.denoteCurrentXmlIndex(nodeFromHost(root)); },
           py::arg("root"))
      .def("getChildNodeList", [](XmlProcess& x, py::handle root) { x.getChildNodeList(nodeFromHost(root)); },
           py::arg("root"))
      .def("getParentNodeList", [](XmlProcess& x, py::handle root) { x.getParentNodeList(nodeFromHost(root)); },
           py::arg("root"))

      // Pair rule, overlap, item containers.
      .def("isNodeMatched",
           [](const XmlProcess& x, py::handle node1, py::handle node2, bool isCompleteMatched, bool isChildNode) {
             return x.isNodeMatched(nodeFromHost(node1), nodeFromHost(node2), isCompleteMatched, isChildNode);
           },
           py::arg("node1"), py::arg("node2"), py::arg("isCompleteMatched"), py::arg("isChildNode"))
      .def("getMostNearNode",
           [](const XmlProcess& x, py::handle temp_SimilarNode, py::handle oldNode) {
             auto [found, node] = x.getMostNearNode(nodeListFromHost(temp_SimilarNode), nodeFromHost(oldNode));
             // (False, False) when none is found, as scripts unpack it.
             if (found) return py::tuple(py::make_tuple(true, toHost(node)));
             return py::tuple(py::make_tuple(false, false));
           },
           py::arg("temp_SimilarNode"), py::arg("oldNode"))
      .def("isCoveredTwoNode",
           [](const XmlProcess& x, py::handle node1, py::handle node2, bool larger) {
             return x.isCoveredTwoNode(nodeFromHost(node1), nodeFromHost(node2), larger);
           },
           py::arg("node1"), py::arg("node2"), py::arg("isConsiderNode1LargerThanNode2") = false)
      .def("isCoveredNodeList",
           [](const XmlProcess& x, py::handle nodeList) { return x.isCoveredNodeList(nodeListFromHost(nodeList)); },
           py::arg("nodeList"))
      .def("getNodeListParent",
           [](const XmlProcess& x, py::handle nodeList) {
             return toHost(x.getNodeListParent(nodeListFromHost(nodeList)));
           },
           py::arg("nodeList"))
      .def("denoteMaxNoneCoveredParentToChildNode",
           [](const XmlProcess& x, py::handle oldList, py::handle newList) {
             auto [o, n] = x.denoteMaxNoneCoveredParentToChildNode(nodeListFromHost(oldList), nodeListFromHost(newList));
             return py::make_tuple(toHost(o), toHost(n));
           },
           py::arg("oldChildNodeList"), py::arg("newChildNodeList"))

      // Propagation, promotion, pairing, verdict.
      .def("denoteSublingNodeAsSureMatch",
           [](const XmlProcess& x, py::handle oldNode, py::handle candidate, py::handle oldC2P, py::handle newC2P,
              py::handle newChildNodeList, py::handle subingMatchedParentNodePairs) {
             NodePairs recorded = nodePairsFromHost(subingMatchedParentNodePairs);
             auto [pairs, used] =
                 x.denoteSublingNodeAsSureMatch(nodeFromHost(oldNode), nodeFromHost(candidate),
                                                nodePairsFromHost(oldC2P), nodePairsFromHost(newC2P),
                                                nodeListFromHost(newChildNodeList), recorded);
             // The item-container pair is recorded in the caller's own map.
             writeBack(recorded, subingMatchedParentNodePairs);
             return py::make_tuple(toHost(pairs), toHost(used));
           },
           py::arg("oldNode"), py::arg("sureMatchCandidateNode"), py::arg("oldChild2ParentDic"),
           py::arg("newChild2ParentDic"), py::arg("newChildNodeList"), py::arg("subingMatchedParentNodePairs"))
      .def("sublingProcessPossibleParentMatchPair",
           [](const XmlProcess& x, py::handle possible, py::handle recorded) {
             auto [pairs, still] = x.sublingProcessPossibleParentMatchPair(nodeCandidatesFromHost(possible),
                                                                          nodePairsFromHost(recorded));
             return py::make_tuple(toHost(pairs), toHost(still));
           },
           py::arg("possibleParentMatchPair"), py::arg("sublingMatchedParentNodePairs"))
      .def("matchNodePair",
           [](const XmlProcess& x, py::handle oldList, py::handle newList, py::handle oldC2P, py::handle newC2P) {
             LeafMatchResult r = x.matchNodePair(nodeListFromHost(oldList), nodeListFromHost(newList),
                                                 nodePairsFromHost(oldC2P), nodePairsFromHost(newC2P));
             return py::make_tuple(toHost(r.matchedPairs), toHost(r.possibleMatchPair), toHost(r.notMatchedOldNodeList),
                                   toHost(r.notMatchedNewNodeList), toHost(r.subingMatchedParentNodePairs));
           },
           py::arg("oldChildNodeList"), py::arg("newChildNodeList"), py::arg("oldChild2ParentDic"),
           py::arg("newChild2ParentDic"))
      .def("isXmlMatch",
           [](XmlProcess& x, const std::string& xml1, const std::string& xml2, bool isSureLevelMatch, bool isSureMatch,
              double givenThreshold, bool isBuildSBridge) {
             PageMatchResult r;
             {
               py::gil_scoped_release release;
               r = x.isXmlMatch(xml1, xml2, isSureLevelMatch, isSureMatch, givenThreshold, isBuildSBridge);
             }
             return pageResultToHost(r);
           },
           py::arg("xml1"), py::arg("xml2"), py::arg("isSureLevelMatch"), py::arg("isSureMatch"),
           py::arg("givenThreshold") = 0.6, py::arg("isBuildSBridge") = false)
      .def("scoreTwoNode",
           [](const XmlProcess& x, py::handle matched, py::handle possible, py::handle notOld, py::handle notNew) {
             auto [big, sure] = x.scoreTwoNode(nodePairsFromHost(matched), nodeCandidatesFromHost(possible),
                                               nodeListFromHost(notOld), nodeListFromHost(notNew));
             return py::make_tuple(big, sure);
           },
           py::arg("matchedChildNodePairList"), py::arg("possibleMatchPair"), py::arg("notMatchedOldNodeList"),
           py::arg("notMatchedNewNodeList"))

      // Auxiliary tree operations.
      .def("getUIElementsList", [](XmlProcess& x, const PathArg& xmlFile) { return toHost(x.getUIElementsList(xmlFile)); },
           py::arg("xmlFile"))
      .def("printAllnodes", [](XmlProcess& x, py::handle node) { x.printAllnodes(nodeFromHost(node)); }, py::arg("node"))
      .def("printAlChildnodes", [](XmlProcess& x, py::handle node) { x.printAlChildnodes(nodeFromHost(node)); },
           py::arg("node"))
      .def("findCertainNode",
           [](XmlProcess& x, py::handle root, py::handle certainNode) {
             x.findCertainNode(nodeFromHost(root), dictFromHost(certainNode));
           },
           py::arg("root"), py::arg("certainNode"))
      .def("getParentNodeListWithinGivenLevel",
           [](const XmlProcess& x, py::handle givenNode, long long parentLevel) {
             return toHost(x.getParentNodeListWithinGivenLevel(nodeFromHost(givenNode), parentLevel));
           },
           py::arg("givenNode"), py::arg("parentLevel"))
      .def("denotePartialSameParentAsSameByMarchedChildNode",
           [](const XmlProcess& x, py::handle oldNode, py::handle newNode) {
             auto [matched, pairs] =
                 x.denotePartialSameParentAsSameByMarchedChildNode(nodeFromHost(oldNode), nodeFromHost(newNode));
             return py::make_tuple(matched, toHost(pairs));
           },
           py::arg("oldNode"), py::arg("newNode"))
      .def("matchXml",
           [](const XmlProcess& x, py::handle oldNode, py::handle newNode, py::handle pairs) {
             return x.matchXml(nodeFromHost(oldNode), nodeFromHost(newNode), nodePairsFromHost(pairs));
           },
           py::arg("oldNode"), py::arg("newNode"), py::arg("matchedNodePairList"));

  // ------------------------------------------------------------ recorder
  py::class_<RecordScreenAndWidget>(m, "RecordScreenAndWidget",
                                    "Process 1: replays the test script on the old app and records every step.")
      .def(py::init([](const PathArg& apkPath, py::handle testCaseList, py::handle desired_caps) {
             return new RecordScreenAndWidget(apkPath, listFromHost(testCaseList), dictFromHost(desired_caps));
           }),
           py::arg("apkPath"), py::arg("testCaseList"), py::arg("desired_caps"))
      .def("instrumentDriver",
           [](RecordScreenAndWidget& r) { runReleased([&r] { r.instrumentDriver(); }); })
      .def_static("get_xml_as_file",
                  [](const std::string& xml, const PathArg& path) { RecordScreenAndWidget::get_xml_as_file(xml, path); },
                  py::arg("xml"), py::arg("path"))
      .def_property_readonly("testCaseList", [](const RecordScreenAndWidget& r) { return toHost(r.testCaseList); })
      .def_property_readonly("desired_caps", [](const RecordScreenAndWidget& r) { return toHost(r.desired_caps); });

  // ------------------------------------------------------------ labeller
  py::class_<ImageLabel>(m, "ImageLabel", "Numbers the distinct screen states of a recording.")
      .def(py::init([](py::handle testCaseList) { return new ImageLabel(listFromHost(testCaseList)); }),
           py::arg("testCaseList"))
      .def("getXmlLabel", [](ImageLabel& l) { runReleased([&l] { l.getXmlLabel(); }); })
      .def("getSBridge", [](const ImageLabel& l) { return toHost(l.getSBridge()); })
      .def_property_readonly("testCaseList", [](const ImageLabel& l) { return toHost(l.testCaseList); })
      .def_property_readonly("sBridge", [](const ImageLabel& l) {
        if (!l.sBridge) missingAttribute("ImageLabel", "sBridge");
        return toHost(*l.sBridge);
      });
}

}  // namespace host
}  // namespace brannic
