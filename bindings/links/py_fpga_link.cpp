#include "links/py_fpga_link.hpp"

#include "host_calls/python_call.hpp"
#include "objects/native_part.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "support/gil.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// One call into the connection object, which the core makes without the GIL. What it raises
// travels as the PythonError it is: its text is what a log line or a result message shows, and
// the binding's edge raises the Python error itself again.
template <class F>
auto call(F&& f) {
    orv::binding::GilHeld gil;
    return f();
}

// The reply type asking sendCmd for the reply's lines.
py::object listReply() {
    return attrOf(attrOf(importModule("orvcore.QEXUtils"), "_RspType"), "RSP_LIST");
}

// An application's connection object, used through sendCmd, sendRawBytes, recvRawBytes and
// closeConnection by name.
class ObjectFpgaLink : public update::FpgaLink, public KeepsHostObjects {
public:
    explicit ObjectFpgaLink(py::object conn)
        : conn_(std::make_shared<PyObjectHandle>(std::move(conn))) {}
    ~ObjectFpgaLink() override {
        orv::binding::GilHeld gil;
        rspList_ = py::object();
    }

    // The application's connection object, which often refers back to what keeps the tool.
    void walkKept(KeptWalk& walk) const override { walk.handle(conn_); }

    std::string sendText(std::string_view line) override {
        return call([&] {
            const py::object data =
                attrOf(methodOf(conn(), "sendCmd")(bytesOf(line), rspList_), "RetData");
            if (!py::isinstance<py::str>(data)) return std::string();
            return strOf(methodOf(data, "strip")());
        });
    }
    // What these return is dropped inside the call: an object released without the GIL could
    // run its finaliser without it.
    void sendRaw(std::string_view bytes) override {
        call([&] { methodOf(conn(), "sendRawBytes")(bytesOf(bytes)); });
    }
    std::string recvRaw(const Value& size) override {
        return call([&] {
            const py::object got = methodOf(conn(), "recvRawBytes")(size);
            if (!py::isinstance<py::bytes>(got)) return std::string();
            return got.cast<std::string>();
        });
    }
    void close() override {
        call([&] { methodOf(conn(), "closeConnection")(); });
    }

private:
    static py::bytes bytesOf(std::string_view s) { return py::bytes(s.data(), s.size()); }

    const py::object& conn() const { return conn_->object(); }

    std::shared_ptr<PyObjectHandle> conn_;  // lets the object go under the GIL
    py::object rspList_ = listReply();
};

bool isBoundTcpLink(const py::object& connection) {
    return py::type::handle_of(connection).is(py::type::of<TcpConnection>());
}

}  // namespace

std::shared_ptr<update::FpgaLink> fpgaLinkFor(const py::object& connection) {
    if (isBoundTcpLink(connection)) {
        return std::make_shared<update::TcpFpgaLink>(heldObject<TcpConnection>(connection));
    }
    return std::make_shared<ObjectFpgaLink>(connection);
}

}  // namespace orv::binding
