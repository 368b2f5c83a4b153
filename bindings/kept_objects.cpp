#include "kept_objects.hpp"

#include <cxxabi.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/on_first_use.hpp"
#include "python_call.hpp"
#include "python_lifetime.hpp"

// How one collection sees the core.
//
// The collector visits an object's references several times in one collection (to subtract
// the references among the objects it looks at, then to mark what is reachable, again after
// finalisers ran) and needs the same references every time: a reference seen once and missed
// later makes its target look unreachable while it is held. The core's tables change without
// the GIL (a driver registered or removed, a link handed over, an operation starting on its
// link). So the first visit of an object in a collection takes a snapshot of what its core
// part keeps, holding each thing reached with a pointer of its own (a handle, or the part that
// keeps a Python object alive), and every later visit in that collection shows the snapshot:
// what it shows is held, by the snapshot on the object's behalf, until the collection ends and
// the snapshots are let go of. Members the binding changes only with the GIL held are shown as
// they stand, since the collector's own visits run no Python code.
//
// The collection's edges come from gc.callbacks ("start", "stop"). Without that hook (taken out
// of gc.callbacks by the application) the core's part is not shown at all: cycles through it
// stay, as before. While the interpreter finalises (its last collections run no callbacks)
// snapshots are kept until their object goes.
namespace orv::binding {

namespace {

struct KeptItem {
    std::shared_ptr<const void> owner;  // keeps `object` alive while the item does
    PyObject* object;
};

struct Snapshot {
    std::uint64_t epoch = 0;
    std::vector<KeptItem> items;
};

constexpr std::uint64_t kExitEpoch = std::numeric_limits<std::uint64_t>::max();

// Read and changed with the GIL held only.
struct CollectorState {
    std::uint64_t epoch = 1;
    bool collecting = false;
    std::thread::id collector;  // the thread running the collection
    std::unordered_map<PyObject*, Snapshot> snapshots;
    // Pointers held for a visit that were left the only ones, let go of at the next
    // collection's edge: letting go inside a visit could free an object there.
    std::vector<KeptItem> later;
    PyObject* callbacks = nullptr;  // gc.callbacks, the list the collector reads
    PyObject* hook = nullptr;
    std::unordered_set<PyTypeObject*> keptTypes;
    std::unordered_map<std::type_index, FunctionProbe*> functionProbes;
    // A child forked by another thread while a finaliser of a collection let the GIL go has
    // no collection going on: its collector did not come along, and its "stop" never comes.
    // The forking thread's own collection goes on in the child.
    AfterFork afterFork{this, [](void* self, std::thread::id forker) noexcept {
                            auto* s = static_cast<CollectorState*>(self);
                            if (s->collector != forker) s->collecting = false;
                        }};
};

CollectorState& state() {
    static constinit OnFirstUse<CollectorState> s;
    return *s;
}

bool hookInPlace(const CollectorState& s) {
    if (!s.callbacks || !PyList_Check(s.callbacks)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s.callbacks); ++i) {
        if (PyList_GET_ITEM(s.callbacks, i) == s.hook) return true;
    }
    return false;
}

// Gathers what a core part keeps into items, each holding what it reached.
class ItemWalk : public KeptWalk {
public:
    explicit ItemWalk(std::vector<KeptItem>& items) : items_(items) {}

protected:
    void hostHandle(const std::shared_ptr<ObjectHandle>& h) override {
        const auto* held = dynamic_cast<const PyObjectHandle*>(h.get());
        if (held && held->object()) items_.push_back({h, held->object().ptr()});
    }
    bool hostOwned(const std::shared_ptr<const void>& p) override {
        PyObject* owner = ownerOf(p);
        if (!owner) return false;
        items_.push_back({p, owner});
        return true;
    }
    void hostFunction(const std::type_info& target, const void* function) override {
        const auto& probes = state().functionProbes;
        const auto probe = probes.find(std::type_index(target));
        if (probe == probes.end()) return;
        if (const HeldCallable* held = probe->second(function)) handle(*held);
    }

private:
    // The Python object a pointer's owners keep alive: ours, or pybind11's for an object of a
    // Python subclass (or a part lent out of its Python parent).
    static PyObject* ownerOf(const std::shared_ptr<const void>& p) {
        if (const auto* o = std::get_deleter<PythonOwner>(p)) {
            return o->object ? o->object->object().ptr() : nullptr;
        }
        namespace support = py::detail::smart_holder_type_caster_support;
        if (const auto* s = std::get_deleter<support::shared_ptr_trampoline_self_life_support>(p)) {
            return s->self;
        }
        if (const auto* s = std::get_deleter<support::shared_ptr_parent_life_support>(p)) {
            return s->parent;
        }
        return nullptr;
    }

    std::vector<KeptItem>& items_;
};

// Walks a core part into `items`; a failure of the walk shows nothing.
void walkInto(std::vector<KeptItem>& items, collector::CoreWalk* walker, const void* part) {
    try {
        ItemWalk walk(items);
        walker(part, walk);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        for (KeptItem& item : items) state().later.push_back(std::move(item));
        items.clear();
    }
}

// The object's snapshot in this collection, taken at its first visit; none while it keeps
// nothing (most results, say): a later visit that finds something only adds references, which
// the collector may see late without harm.
const Snapshot* snapshotOf(CollectorState& s, PyObject* self, std::uint64_t epoch,
                           collector::CoreWalk* walker, const void* part) {
    const auto found = s.snapshots.find(self);
    if (found != s.snapshots.end()) {
        if (found->second.epoch == epoch) return &found->second;
        for (KeptItem& item : found->second.items) s.later.push_back(std::move(item));
        s.snapshots.erase(found);
    }
    Snapshot taken{epoch, {}};
    walkInto(taken.items, walker, part);
    if (taken.items.empty()) return nullptr;
    return &s.snapshots.emplace(self, std::move(taken)).first->second;
}

void letGoOfLater(CollectorState& s) {
    std::vector<KeptItem> held = std::move(s.later);
    s.later.clear();
}

void onCollection(const py::str& phase) {
    CollectorState& s = state();
    letGoOfLater(s);
    if (PyUnicode_CompareWithASCIIString(phase.ptr(), "start") == 0) {
        ++s.epoch;
        s.collecting = true;
        s.collector = std::this_thread::get_id();
        return;
    }
    s.collecting = false;
    std::unordered_map<PyObject*, Snapshot> ended = std::move(s.snapshots);
    s.snapshots.clear();
    // Kept only through the interpreter's finalisation, which runs no callbacks.
    for (auto& [object, snapshot] : ended) {
        if (snapshot.epoch == kExitEpoch) s.snapshots.emplace(object, std::move(snapshot));
    }
}

// A Python subclass's traversal (subtype_traverse) visits and clears the dictionary itself.
bool ownsDict(PyObject* self, traverseproc own) {
    const PyTypeObject* type = Py_TYPE(self);
    return type->tp_traverse == own &&
           ((type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0 || type->tp_dictoffset != 0);
}

extern "C" int traverseDictOnce(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return collector::visitOwnDict(self, &traverseDictOnce, visit, arg);
}

extern "C" int clearDictOnce(PyObject* self) {
    collector::clearOwnDict(self, &traverseDictOnce);
    return 0;
}

extern "C" void deallocKept(PyObject* self) {
    collector::forgetSnapshot(self);
    py::detail::pybind11_object_dealloc(self);
}

void installHook(CollectorState& s) {
    py::object gc = importModule("gc");
    py::object callbacks = attrOf(gc, "callbacks");
    py::object hook =
        py::cpp_function([](const py::str& phase, const py::handle&) { onCollection(phase); },
                         py::name("orvcore_collection_edges"), py::arg("phase"), py::arg("info"));
    callPythonWith(attrOf(callbacks, "append"), hook);
    s.callbacks = callbacks.release().ptr();  // both live as long as the process
    s.hook = hook.release().ptr();
}

}  // namespace

void registerFunctionProbe(std::type_index functor, FunctionProbe* probe) {
    state().functionProbes[functor] = probe;
}

namespace collector {

int visitOwnDict(PyObject* self, traverseproc own, visitproc visit, void* arg) {
    if (!ownsDict(self, own)) return 0;
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_VisitManagedDict(self, visit, arg);
#else
    // A bound class's instances keep their attributes in the dictionary itself (no inline
    // values), so reading its pointer makes nothing.
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict) Py_VISIT(*dict);
    return 0;
#endif
}

void clearOwnDict(PyObject* self, traverseproc own) {
    if (!ownsDict(self, own)) return;
#if PY_VERSION_HEX >= 0x030D0000
    PyObject_ClearManagedDict(self);
#else
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict) Py_CLEAR(*dict);
#endif
}

int visitCore(PyObject* self, visitproc visit, void* arg, CoreWalk* walker, const void* part) {
    CollectorState& s = state();
    const bool exiting = pythonFinalizing();
    if (!exiting && !hookInPlace(s)) return 0;
    std::vector<PyObject*> shown;
    if (s.collecting || exiting) {
        if (const Snapshot* snapshot =
                snapshotOf(s, self, exiting ? kExitEpoch : s.epoch, walker, part)) {
            for (const KeptItem& item : snapshot->items) shown.push_back(item.object);
        }
    } else {
        // Outside a collection (gc.get_referents): what the part keeps now. A pointer whose
        // original went meanwhile would free its object here, inside the visit: it goes later.
        std::vector<KeptItem> items;
        walkInto(items, walker, part);
        for (KeptItem& item : items) {
            shown.push_back(item.object);
            if (item.owner.use_count() == 1) s.later.push_back(std::move(item));
        }
    }
    for (PyObject* object : shown) Py_VISIT(object);
    return 0;
}

void forgetSnapshot(PyObject* self) {
    CollectorState& s = state();
    if (s.snapshots.empty()) return;  // outside a collection, on every object's way out
    const auto found = s.snapshots.find(self);
    if (found == s.snapshots.end()) return;
    const Snapshot held = std::move(found->second);  // let go of after the entry is gone
    s.snapshots.erase(found);
}

void install(PyHeapTypeObject* heap, traverseproc traverse, inquiry clear) {
    PyTypeObject* type = &heap->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = traverse;
    type->tp_clear = clear;
    type->tp_dealloc = &deallocKept;
    state().keptTypes.insert(type);
}

}  // namespace collector

namespace {

// Whether a base class of `type` is one whose objects keep Python objects.
bool derivesFromKept(const CollectorState& s, PyTypeObject* type) {
    for (PyTypeObject* base = type->tp_base; base; base = base->tp_base) {
        if (s.keptTypes.contains(base)) return true;
    }
    return false;
}

}  // namespace

void letCollectorSee(const std::vector<PyTypeObject*>& own) {
    CollectorState& s = state();
    for (PyTypeObject* type : own) {
        if (s.keptTypes.contains(type)) continue;
        if (derivesFromKept(s, type)) {
            throw std::logic_error(std::string(type->tp_name) +
                                   " is bound on a class that keeps Python objects and needs "
                                   "seenByCollector() of its own");
        }
        if (type->tp_traverse == &py::detail::pybind11_traverse) {
            type->tp_traverse = &traverseDictOnce;
            type->tp_clear = &clearDictOnce;
        }
    }
    installHook(s);
}

}  // namespace orv::binding
