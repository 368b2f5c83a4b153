#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "orv/pysem/kept_walk.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

// The collector's view reads pybind11's own details (py::detail): an instance's layout and its
// value slots, the holders and the deleters of the pointers pybind11 hands out, its dealloc and
// traversal. A release may change any of them, and a change read wrong would let the collector
// free an object still held. So the build takes the one release this was written and tested
// against (CMakeLists.txt, pyproject.toml and scripts/setup.sh pin it), and a build with any
// other fails here: read those details again in the new release, then move all four pins.
static_assert(PYBIND11_VERSION_MAJOR == 3 && PYBIND11_VERSION_MINOR == 1 &&
                  PYBIND11_VERSION_MICRO == 0 &&
                  PYBIND11_VERSION_RELEASE_LEVEL == PY_RELEASE_LEVEL_FINAL,
              "the collector's view was checked against pybind11 3.1.0 only");

// What a bound object keeps of Python, shown to the garbage collector and let go of when the
// collector breaks a cycle through it, as Python shows and clears an object's __dict__: a
// cycle through a callback, a link, an entry or a result is freed as the same shape made of
// plain Python objects is, and the teardown it triggers runs.
//
// A bound class opts in with `seenByCollector<Class>()` among its py::class_ attributes and,
// where it keeps Python objects of its own, a specialisation of KeptBy. What the core keeps
// (through KeepsHostObjects) is walked without waiting for any lock and seen once per
// collection (see kept_objects.cpp); members the binding changes only with the GIL held are
// seen as they stand.
namespace orv::binding {

// The members of a bound object that hold Python objects and change only with the GIL held.
class MemberVisit {
public:
    MemberVisit(visitproc visit, void* arg) : visit_(visit), arg_(arg) {}
    void operator()(py::handle member) {
        if (member && result_ == 0) result_ = visit_(member.ptr(), arg_);
    }
    int result() const { return result_; }

private:
    visitproc visit_;
    void* arg_;
    int result_ = 0;
};

// What a bound object lets go of when the collector clears it; let go of at the end of the
// clear, with no lock of the core held.
class Cleared {
public:
    // The member holds None from now on.
    void member(py::object& held) { members_.push_back(std::exchange(held, py::none())); }
    KeptDrop& core() { return core_; }

private:
    std::vector<py::object> members_;
    KeptDrop core_;
};

// How the collector sees a bound class's C++ object: by default, what the core object keeps
// (a class of the core that keeps host objects is a KeepsHostObjects). A binding class that
// keeps Python objects in members specialises KeptBy, deriving from this. A class whose
// objects tear something down when they go does it in __del__, which the collector runs before
// it clears any object of the cycle.
struct KeptByCore {
    template <class T>
    static void members(const T&, MemberVisit&) {}
    template <class T>
    static void core(const T& obj, KeptWalk& walk) {
        if constexpr (std::is_base_of_v<KeepsHostObjects, T>) obj.walkKept(walk);
    }
    template <class T>
    static void clear(T& obj, Cleared& out) {
        if constexpr (std::is_base_of_v<KeepsHostObjects, T>) obj.dropKept(out.core());
    }
};

template <class T>
struct KeptBy : KeptByCore {};

// A pointer to the C++ part of a Python object that keeps that Python object alive: the
// pointer's owners own the object, and the object owns its part. The collector counts the
// object where such a pointer is kept.
struct PythonOwner {
    std::shared_ptr<PyObjectHandle> object;
    void operator()(const void*) noexcept { object.reset(); }
};

template <class T>
std::shared_ptr<T> ownedByPython(T* part, py::object owner) {
    return std::shared_ptr<T>(part,
                              PythonOwner{std::make_shared<PyObjectHandle>(std::move(owner))});
}

// A Python callable the core keeps inside a std::function (`Function`): the function object F
// holds it in `held`, and registering F lets the collector find it there.
using HeldCallable = std::shared_ptr<PyObjectHandle>;
using FunctionProbe = const HeldCallable*(const void* function);  // null: not there
void registerFunctionProbe(std::type_index functor, FunctionProbe* probe);

template <class Function, class F>
void keptInFunctions() {
    registerFunctionProbe(typeid(F), [](const void* function) -> const HeldCallable* {
        const F* f = static_cast<const Function*>(function)->template target<F>();
        return f ? &f->held : nullptr;
    });
}

namespace collector {

using CoreWalk = void(const void* part, KeptWalk& walk);

// The instance's own dictionary, for an instance of a bound class itself: a Python subclass's
// own traversal visits (and clears) the dictionary, so the bound class must not count it again.
int visitOwnDict(PyObject* self, traverseproc own, visitproc visit, void* arg);
void clearOwnDict(PyObject* self, traverseproc own);
// What the core part keeps, seen the same way through one collection.
int visitCore(PyObject* self, visitproc visit, void* arg, CoreWalk* walker, const void* part);
// The view of `self`'s core part the collector was shown, to let go of with the object.
void forgetView(PyObject* self);
void install(PyHeapTypeObject* heap, traverseproc traverse, inquiry clear);

inline bool holdsAlone(const py::smart_holder& h) {
    return h.is_populated && !h.is_disowned && !h.vptr_is_using_noop_deleter &&
           h.vptr.use_count() == 1;
}
template <class T>
bool holdsAlone(const std::shared_ptr<T>& h) {
    return h.use_count() == 1;
}
template <class T, class D>
bool holdsAlone(const std::unique_ptr<T, D>&) {
    return true;
}

// The C++ object of an instance whose Python object is its only owner; null otherwise (not
// made yet, or shared with the core, whose own owner then shows what it keeps).
template <class T, class Holder>
T* partHeldAlone(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    // The collector may visit an instance between its allocation (zeroed, already tracked)
    // and the allocation of its value slots, whose type lookup makes Python objects for a new
    // subclass: no slot to read yet.
    if (!inst->simple_layout && !inst->nonsimple.values_and_holders) return nullptr;
    // The first (and, for the module's classes, only) C++ part: no lookup, which could make
    // Python objects here.
    const py::detail::value_and_holder vh = inst->get_value_and_holder(nullptr, false);
    if (!vh.value_ptr() || !vh.holder_constructed()) return nullptr;
    if (!holdsAlone(vh.template holder<Holder>())) return nullptr;
    return vh.template value_ptr<T>();
}

template <class T, class Holder>
int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (const int r = visitOwnDict(self, &traverse<T, Holder>, visit, arg)) return r;
    const T* part = partHeldAlone<T, Holder>(self);
    if (!part) return 0;
    MemberVisit members(visit, arg);
    KeptBy<T>::members(*part, members);
    if (members.result()) return members.result();
    return visitCore(
        self, visit, arg,
        [](const void* p, KeptWalk& walk) { KeptBy<T>::core(*static_cast<const T*>(p), walk); },
        part);
}

template <class T, class Holder>
int clear(PyObject* self) {
    forgetView(self);
    clearOwnDict(self, &traverse<T, Holder>);
    if (T* part = partHeldAlone<T, Holder>(self)) {
        Cleared out;
        KeptBy<T>::clear(*part, out);
    }
    return 0;
}

}  // namespace collector

// The py::class_ attribute that lets the collector see what objects of `Class` keep.
template <class Class>
py::custom_type_setup seenByCollector() {
    using T = typename Class::type;
    using Holder = typename Class::holder_type;
    return py::custom_type_setup([](PyHeapTypeObject* heap) {
        collector::install(heap, &collector::traverse<T, Holder>, &collector::clear<T, Holder>);
    });
}

// After the module's classes are made: classes with an instance dictionary and nothing else
// to show count that dictionary once, and a class bound on top of one that keeps Python objects
// must keep them in its own right (else the base's walk would read its object as the base's).
// Registers the collection hook that bounds each collection's view of the core.
void letCollectorSee(const std::vector<PyTypeObject*>& own);

}  // namespace orv::binding
