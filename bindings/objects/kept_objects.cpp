#include "objects/kept_objects.hpp"

#include <cxxabi.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "host_calls/python_call.hpp"
#include "orv/fork/on_first_use.hpp"
#include "support/python_lifetime.hpp"

// How one collection sees the core.
//
// The collector visits an object's references several times in one collection (to subtract
// the references among the objects it looks at, then to mark what is reachable, again after
// finalisers ran) and must never see fewer at a later visit: a reference seen once and missed
// later makes its target look unreachable while it is held. The core's tables change without
// the GIL (a driver registered or removed, a link handed over, an operation starting on its
// link). So every visit of a collector's pass shows all that the object's core part has kept
// since the last edge of a collection: what the walk finds now joins what earlier visits found,
// each thing held by a pointer of its own, on the object's behalf, until the next edge lets go
// of all of it. A reference shown that the core has meanwhile let go of is still held, by that
// pointer, so showing it is true; one the core took since only adds to what the collector sees.
// A look from outside a pass (gc.get_referents) joins nothing: it would keep what the core let
// go of alive until the next collection.
//
// The edges come from gc.callbacks ("start", "stop"), but nothing depends on hearing every
// one: an edge missed (an entry ahead of the hook that removed itself, which makes the
// interpreter skip the next entry) only keeps the views longer. Without the hook (taken out of
// gc.callbacks by the application) the core's part is not shown at all: cycles through it stay,
// as before. While the interpreter finalises (its last collections run no callbacks) a view is
// kept until its object goes. Members the binding changes only with the GIL held are shown as
// they stand, since the collector's own visits run no Python code.
namespace orv::binding {

namespace {

struct KeptItem {
    std::shared_ptr<const void> owner;  // keeps `object` alive while the item does
    PyObject* object;
};

// What an object's core part kept since the last edge, one item per owner: each owner holds
// one reference to its object, however many copies of it the core keeps.
using View = std::map<std::shared_ptr<const void>, PyObject*, std::owner_less<>>;

// Read and changed with the GIL held only.
struct CollectorState {
    std::unordered_map<PyObject*, View> views;
    // The copies a walk read through (a driver's published link), the items of a walk that
    // failed and those a look outside a pass was left the last owner of, let go of at the next
    // edge or the interpreter's next safe point, whichever comes first: letting go inside a
    // visit could free an object there.
    std::vector<KeptItem> later;
    bool laterAsked = false;        // the safe point is asked for
    PyObject* callbacks = nullptr;  // gc.callbacks, the list the collector reads
    PyObject* hook = nullptr;
    std::unordered_set<PyTypeObject*> keptTypes;
    std::unordered_map<std::type_index, FunctionProbe*> functionProbes;
};

CollectorState& state() {
    static constinit OnFirstUse<CollectorState> s;
    return *s;
}

// The hook's place in gc.callbacks; -1 where the application took it out.
Py_ssize_t hookIndex(const CollectorState& s) {
    if (!s.callbacks || !PyList_Check(s.callbacks)) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s.callbacks); ++i) {
        if (PyList_GET_ITEM(s.callbacks, i) == s.hook) return i;
    }
    return -1;
}

bool hookInPlace(const CollectorState& s) { return hookIndex(s) >= 0; }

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
    // Let go of with the GIL at the next collection's edge, never inside the traversal.
    void keepCopy(std::shared_ptr<const void> copy) override {
        state().later.push_back({std::move(copy), nullptr});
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

// Joins the walk's items to the object's view: an owner already in it is the same reference.
void join(View& view, std::vector<KeptItem>& items) {
    for (KeptItem& item : items) view.try_emplace(std::move(item.owner), item.object);
}

// The object's view with what its core part keeps now joined in; null while it has kept
// nothing since the last edge (most results, say).
const View* viewOf(CollectorState& s, PyObject* self, collector::CoreWalk* walker,
                   const void* part) {
    std::vector<KeptItem> items;
    walkInto(items, walker, part);
    const auto found = s.views.find(self);
    if (found != s.views.end()) {
        join(found->second, items);
        return &found->second;
    }
    if (items.empty()) return nullptr;
    View& view = s.views[self];
    join(view, items);
    return &view;
}

int visitView(const View& view, visitproc visit, void* arg) {
    for (const auto& [owner, object] : view) Py_VISIT(object);
    return 0;
}

// Whether the collector is in a pass over `self`: it marks each object of the generation it
// examines (the second lowest bit of the previous-link word of the header just before the
// object) from taking its reference count until it has traversed the object, the stretch in
// which a visit must not show less than an earlier one. A look from outside (gc.get_referents,
// gc.get_referrers, also from a finaliser) finds the mark clear. The free-threaded collector
// keeps its marks elsewhere: there every visit counts as one of a pass.
bool inCollectorPass(PyObject* self) {
#ifdef Py_GIL_DISABLED
    (void)self;
    return true;
#else
    struct Head {
        std::uintptr_t next;
        std::uintptr_t prev;
    };
    constexpr std::uintptr_t collecting = 2;
    return (reinterpret_cast<const Head*>(self)[-1].prev & collecting) != 0;
#endif
}

// A look from outside a pass: what the part keeps now, besides what a pass's view still holds
// for the object, joined to no view, so that nothing stays held for the look past the next
// change of the core. Each thing shown is held until visited; one the core let go of meanwhile
// is let go of later, not inside the visit.
int visitNow(CollectorState& s, PyObject* self, visitproc visit, void* arg,
             collector::CoreWalk* walker, const void* part) {
    std::vector<KeptItem> items;
    walkInto(items, walker, part);
    const auto found = s.views.find(self);
    const View* view = found == s.views.end() ? nullptr : &found->second;
    int result = view ? visitView(*view, visit, arg) : 0;
    for (const KeptItem& item : items) {
        if (result != 0) break;
        if (!view || !view->contains(item.owner)) result = visit(item.object, arg);
    }
    for (KeptItem& item : items) {
        if (item.owner.use_count() == 1) s.later.push_back(std::move(item));
    }
    return result;
}

void letGoOfLater(CollectorState& s) {
    std::vector<KeptItem> held = std::move(s.later);
    s.later.clear();
}

// The interpreter runs it between two bytecodes of its main thread, where no visit is under
// way: without it, looks that meet no collection (gc.disable(), a loop making no containers)
// would pile copies up and keep a link swapped after a look alive until one.
extern "C" int letGoOfLaterNow(void*) {
    CollectorState& s = state();
    s.laterAsked = false;
    letGoOfLater(s);
    return 0;
}

void askToLetGoOfLater(CollectorState& s) {
    if (s.later.empty() || s.laterAsked) return;
    s.laterAsked = Py_AddPendingCall(&letGoOfLaterNow, nullptr) == 0;
}

// At an edge of a collection no visit is under way: what the views and the walks' copies
// held is let go of here, where dropping a last reference may run a finaliser.
void onCollection() {
    CollectorState& s = state();
    letGoOfLater(s);
    std::unordered_map<PyObject*, View> views = std::move(s.views);
    s.views.clear();
}

bool hasDict(const PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0 || type->tp_dictoffset != 0;
}

// Whether the instance's dictionary is the bound class's to visit and clear. The interpreter's
// traversal of a Python subclass (subtype_traverse, subtype_clear) hands over to the nearest
// class with a traversal of its own, ours, and takes the dictionary itself only where a class
// between gave the instances their dictionary (a different place for it), or, from 3.12 on,
// wherever the dictionary is managed. A subclass with __slots__ of a class with a dictionary
// gives none: the dictionary is still the bound class's, and nobody else visits it.
bool ownsDict(PyObject* self, traverseproc own) {
    const PyTypeObject* type = Py_TYPE(self);
    if (!hasDict(type)) return false;
    if (type->tp_traverse == own) return true;
#if PY_VERSION_HEX >= 0x030C0000
    if ((type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0) return false;
#endif
    const PyTypeObject* bound = type->tp_base;
    while (bound && bound->tp_traverse != own) bound = bound->tp_base;
    return bound && bound->tp_dictoffset == type->tp_dictoffset;
}

#if PY_VERSION_HEX < 0x030D0000
// Where the instance's dictionary pointer is, read without making the dictionary. 3.11 keeps
// a managed dictionary's pointer in the third word before the object (the inline values'
// pointer is the fourth, and a dictionary made from them empties it), where its own
// _PyObject_ManagedDictPointer reads it; _PyObject_GetDictPtr would make the dictionary, a
// Python object, inside the collector for an instance whose attributes are still inline.
PyObject** dictSlot(PyObject* self) {
#if PY_VERSION_HEX < 0x030C0000
    if ((Py_TYPE(self)->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0) {
        return reinterpret_cast<PyObject**>(self) - 3;
    }
#endif
    return _PyObject_GetDictPtr(self);
}
#endif

extern "C" int traverseDictOnce(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return collector::visitOwnDict(self, &traverseDictOnce, visit, arg);
}

extern "C" int clearDictOnce(PyObject* self) {
    collector::clearOwnDict(self, &traverseDictOnce);
    return 0;
}

extern "C" void deallocKept(PyObject* self) {
    collector::forgetView(self);
    py::detail::pybind11_object_dealloc(self);
}

void installHook(CollectorState& s) {
    py::object gc = importModule("gc");
    py::object callbacks = attrOf(gc, "callbacks");
    py::object hook =
        py::cpp_function([](const py::handle&, const py::handle&) { onCollection(); },
                         py::name("orvcore_collection_edges"), py::arg("phase"), py::arg("info"));
    callPythonWith(attrOf(callbacks, "insert"), 0, hook);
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
    PyObject** dict = dictSlot(self);
    if (dict) Py_VISIT(*dict);
    return 0;
#endif
}

void clearOwnDict(PyObject* self, traverseproc own) {
    if (!ownsDict(self, own)) return;
#if PY_VERSION_HEX >= 0x030D0000
    PyObject_ClearManagedDict(self);
#else
    PyObject** dict = dictSlot(self);
    if (dict) Py_CLEAR(*dict);
#endif
}

int visitCore(PyObject* self, visitproc visit, void* arg, CoreWalk* walker, const void* part) {
    CollectorState& s = state();
    if (!pythonFinalizing() && !hookInPlace(s)) return 0;
    if (!inCollectorPass(self)) {
        const int result = visitNow(s, self, visit, arg, walker, part);
        askToLetGoOfLater(s);
        return result;
    }
    const View* view = viewOf(s, self, walker, part);
    askToLetGoOfLater(s);
    return view ? visitView(*view, visit, arg) : 0;
}

void forgetView(PyObject* self) {
    CollectorState& s = state();
    if (s.views.empty()) return;  // outside a collection, on every object's way out
    const auto found = s.views.find(self);
    if (found == s.views.end()) return;
    const View held = std::move(found->second);  // let go of after the entry is gone
    s.views.erase(found);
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
