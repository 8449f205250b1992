"""The page comparison as the host receives it: `isXmlMatch` hands out its
result straight from the matcher's working form, so its 8-tuple is checked
against the same comparison assembled step by step through the matcher's
own operations (annotation, lists, repeated-id maps, both pairings, the
promotion), whose values take the general road of the converter.

Every script runs in a fresh interpreter in a temporary working directory,
because importing the module opens its log files there."""

import subprocess
import sys
import textwrap


def run_script(cwd, code, timeout=300):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def test_the_hosts_tuple_equals_the_comparison_made_step_by_step(tmp_path):
    run_script(tmp_path, r"""
        import random
        import brannic

        ID = "shop:id/"

        def node(cls, rid, text, desc, b, kids=()):
            head = '<node class="%s" resource-id="%s" text="%s" content-desc="%s" bounds="[%d,%d][%d,%d]"' % (
                (cls, rid, text, desc) + tuple(b))
            return head + ("/>" if not kids else ">" + "".join(kids) + "</node>")

        def page(rows, rng, changed):
            # Lists of rows repeating their ids with empty descriptions (every
            # row a possible partner of every other), a form, nested rows.
            out, top = [], 100
            for s, count in enumerate(rows):
                items = []
                for i in range(count):
                    y = top + 150 * i + (10 if changed and rng.random() < 0.1 else 0)
                    title = "Item %d-%d" % (s, i) + (" (new)" if changed and rng.random() < 0.1 else "")
                    rid = ID + ("title_v2" if changed and rng.random() < 0.05 else "title")
                    kids = [node("android.widget.ImageView", ID + "icon", "", "", (0, y, 100, y + 100)),
                            node("android.widget.TextView", rid, title, "", (120, y, 600, y + 60)),
                            node("android.widget.TextView", ID + "price", "%d.99" % rng.randrange(50), "",
                                 (120, y + 70, 400, y + 140))]
                    if i % 4 == 3:
                        kids = [node("android.widget.LinearLayout", ID + "inner", "", "", (0, y, 1080, y + 150),
                                     kids)]
                    items.append(node("android.widget.LinearLayout", ID + "row", "", "", (0, y, 1080, y + 150),
                                      kids))
                out.append(node("android.widget.ListView", ID + "list%d" % s, "", "",
                                (0, top, 1080, top + 150 * count), items))
                top += 150 * count
            out.append(node("android.widget.LinearLayout", ID + "form", "", "", (0, top, 1080, top + 200), [
                node("android.widget.EditText", ID + "name", "", "", (0, top, 1080, top + 100)),
                node("android.widget.Button", ID + "save", "Save", "Save", (0, top + 100, 500, top + 200))]))
            root = node("android.widget.FrameLayout", "", "", "", (0, 0, 1080, top + 200), out)
            return '<?xml version="1.0" encoding="UTF-8"?><hierarchy rotation="0">%s</hierarchy>' % root

        def canon(value, where):
            # Elements by (page, document position); lists and dicts kept.
            if isinstance(value, brannic.Element):
                return where[value]
            if isinstance(value, dict):
                return [(canon(k, where), canon(v, where)) for k, v in value.items()]
            if isinstance(value, (list, tuple)):
                return [canon(v, where) for v in value]
            return value

        def positions(*roots):
            return {e: (p, i) for p, r in enumerate(roots) for i, e in enumerate(r.iter())}

        def root_of(e):
            while e.attrib.get("parent") is not None:
                e = e.attrib["parent"]
            return e

        def step_by_step(old, new):
            xp = brannic.XmlProcess()
            o, n = xp.getRoot(old), xp.getRoot(new)
            xp.denoteCurrentXmlIndex(o)
            xp.initIDDic()
            xp.denoteCurrentXmlIndex(n)
            xp.initIDDic()
            lists = []
            for get, attr in ((xp.getChildNodeList, "childNodeRes"), (xp.getParentNodeList, "parentNodeRes")):
                for r in (o, n):
                    get(r)
                    lists.append(getattr(xp, attr))
                    setattr(xp, attr, [])
            oldLeaves, newLeaves, oldParents, newParents = lists
            oc2p, nc2p = xp.denoteMaxNoneCoveredParentToChildNode(oldLeaves, newLeaves)
            pairs, possible, notOld, notNew, recorded = xp.matchNodePair(oldLeaves, newLeaves, oc2p, nc2p)
            big, _ = xp.scoreTwoNode(pairs, possible, notOld, notNew)
            cPairs, cPossible = xp.matchNodePair(oldParents, newParents, oc2p, nc2p)[:2]
            promoted, stillPossible = xp.sublingProcessPossibleParentMatchPair(cPossible, recorded)
            for k, v in cPairs.items():
                promoted[k] = v
            result = (big >= 0.4, pairs, promoted, possible, stillPossible, notOld, notNew, big)
            return canon(result, positions(o, n))

        rng = random.Random(5)
        cases = [([3], False), ([12, 12], True), ([40, 25, 12], True), ([60], True), ([30, 30], False)]
        longest = 0
        for rows, changed in cases:
            old = page(rows, random.Random(1), False)
            new = page(rows, rng, changed)
            got = brannic.XmlProcess().isXmlMatch(old, new, False, True, 0.5)
            assert isinstance(got, tuple) and len(got) == 8
            anyElement = next(iter(got[1]))
            oldRoot, newRoot = root_of(anyElement), root_of(got[1][anyElement])
            assert canon(got, positions(oldRoot, newRoot)) == step_by_step(old, new), rows
            # Every key's possible partners are a list of its own.
            for part in (got[3], got[4]):
                lists = list(part.values())
                assert all(type(l) is list for l in lists)
                assert len({id(l) for l in lists}) == len(lists)
                longest = max([longest] + [len(l) for l in lists])
            first = next(iter(got[4].values()), None)
            if first:
                first.append("mine")
                assert all(l[-1] != "mine" for l in list(got[4].values())[1:])
        # The pages do exercise long shared candidate lists.
        assert longest >= 40, longest
    """)


def test_elements_hash_by_identity_and_the_collector_is_left_as_found(tmp_path):
    run_script(tmp_path, r"""
        import gc
        import brannic

        page = ('<hierarchy><node class="a" resource-id="r" text="t" content-desc="" bounds="[0,0][9,9]">'
                '<node class="b" resource-id="r" text="u" content-desc="" bounds="[0,0][5,5]"/></node></hierarchy>')
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            r = brannic.XmlProcess().isXmlMatch(page, page, False, True, 0.5)
            assert gc.isenabled() is enabled
        gc.enable()
        old, new = next(iter(r[1].items()))
        # The hash the host uses is the one __hash__ gives, the same for every
        # handle of one element, and finds the element in the result's dicts.
        assert hash(old) == old.__hash__() and hash(new) == new.__hash__() and hash(old) != hash(new)
        again = old.attrib["parent"][0]
        assert again is old and hash(again) == hash(old) and r[1][again] is new
        assert {old: 1}[old] == 1 and old in set(r[1]) and new not in r[1]
    """)


def test_the_page_texts_may_be_str_bytes_or_bytearray(tmp_path):
    # The texts are read where they lie while the comparison runs without the
    # interpreter lock (a bytearray, which could change meanwhile, is copied
    # first). Every form compares alike, non-ASCII texts included; a text
    # UTF-8 cannot hold is refused, and so is a value of another type.
    run_script(tmp_path, r"""
        import brannic

        def page(title):
            return ('<hierarchy><node class="android.widget.LinearLayout" resource-id="r:id/row" text="" '
                    'content-desc="" bounds="[0,0][1080,200]"><node class="android.widget.TextView" '
                    'resource-id="r:id/title" text="%s" content-desc="" bounds="[0,0][900,100]"/>'
                    '<node class="android.widget.Button" resource-id="r:id/go" text="Go" content-desc="" '
                    'bounds="[900,0][1080,100]"/></node></hierarchy>') % title

        def shape(r):
            return (r[0], sorted((a.attrib["text"], b.attrib["text"]) for a, b in r[1].items()),
                    len(r[2]), len(r[3]), len(r[4]), len(r[5]), len(r[6]), r[7])

        old, new = page("Caf\u00e9 \u00fcber \u6f22\u5b57"), page("Caf\u00e9 \u00fcber \u6f22\u5b57 (new)")
        want = shape(brannic.XmlProcess().isXmlMatch(old, new, False, True, 0.5))
        assert want[1] == [("Caf\u00e9 \u00fcber \u6f22\u5b57", "Caf\u00e9 \u00fcber \u6f22\u5b57 (new)"), ("Go", "Go")], want
        for o, n in ((old.encode(), new.encode()), (bytearray(old.encode()), bytearray(new.encode())),
                     (old, new.encode()), (bytearray(old.encode()), new)):
            assert shape(brannic.XmlProcess().isXmlMatch(o, n, False, True, 0.5)) == want, (type(o), type(n))

        for bad in ("\udcff" + old, 7, None):
            try:
                brannic.XmlProcess().isXmlMatch(bad, new, False, True, 0.5)
            except TypeError:
                pass
            else:
                raise AssertionError("accepted %r" % (bad,))
    """)
