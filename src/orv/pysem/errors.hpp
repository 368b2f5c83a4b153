#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "orv/pysem/value.hpp"

namespace orv {

// Host-error families. The core throws these where the library's contract is a
// raised host exception; the binding maps each to the Python type of the same name.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ValueError : public Error {
public:
    using Error::Error;
};

class TypeError : public Error {
public:
    using Error::Error;
};

// Carries the missing key itself, so the host error holds the same key object; what() is
// its repr, as Python prints a KeyError.
class KeyError : public Error {
public:
    KeyError(const std::string& key_repr, Value key) : Error(key_repr), key_(std::move(key)) {}
    const Value& key() const { return key_; }

private:
    Value key_;
};

class IndexError : public Error {
public:
    using Error::Error;
};

class AttributeError : public Error {
public:
    using Error::Error;
};

class RuntimeError : public Error {
public:
    using Error::Error;
};

// A base's operation that each derived kind must provide.
class NotImplementedError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

class OverflowError : public Error {
public:
    using Error::Error;
};

class ZeroDivisionError : public Error {
public:
    using Error::Error;
};

class OSError : public Error {
public:
    using Error::Error;
    // A failed system call on a file, worded as the host prints it ("[Errno 2] No such file
    // or directory: 'a.csv'"); the host error is then the subclass the code names
    // (FileNotFoundError, PermissionError, ...).
    OSError(int err, const std::string& filename);
    int errnoValue() const { return errno_; }  // 0 when the error names no system call
    const std::string& filename() const { return filename_; }

private:
    int errno_ = 0;
    std::string filename_;
};

// A link that could not be opened (the host's ConnectionError, an OSError).
class ConnectionError : public OSError {
public:
    using OSError::OSError;
};

// A host module that is absent (loaded by name through base/host_modules.hpp).
class ModuleNotFoundError : public Error {
public:
    explicit ModuleNotFoundError(const std::string& name)
        : Error("No module named '" + name + "'"), name_(name) {}
    // The host's own wording ("import of numpy halted; None in sys.modules").
    ModuleNotFoundError(const std::string& message, const std::string& name)
        : Error(message), name_(name) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The host's UnicodeError, the family of the codecs' errors ("encoding with 'idna' codec
// failed (...)").
class UnicodeError : public ValueError {
public:
    using ValueError::ValueError;
};

// What a codec's error carries: the text or bytes it worked on, the range [start, end) it
// names and why.
class UnicodeCodecError : public UnicodeError {
public:
    const std::string& encoding() const { return encoding_; }
    const std::string& object() const { return object_; }
    std::size_t start() const { return start_; }
    std::size_t end() const { return end_; }
    const std::string& reason() const { return reason_; }

protected:
    UnicodeCodecError(const std::string& message, std::string encoding, std::string object,
                      std::size_t start, std::size_t end, std::string reason);

private:
    std::string encoding_;
    std::string object_;
    std::size_t start_;
    std::size_t end_;
    std::string reason_;
};

// Mirrors UnicodeDecodeError: what() is str() of the host error ("'utf-8' codec can't decode
// byte 0xff in position 3: invalid start byte").
class UnicodeDecodeError : public UnicodeCodecError {
public:
    UnicodeDecodeError(std::string encoding, std::string object, std::size_t start, std::size_t end,
                       std::string reason);
};

// Mirrors UnicodeEncodeError: what() is str() of the host error ("'utf-8' codec can't encode
// character '\ud800' in position 1: surrogates not allowed").
class UnicodeEncodeError : public UnicodeCodecError {
public:
    UnicodeEncodeError(std::string encoding, std::string object, std::size_t start, std::size_t end,
                       std::string reason);
};

// Mirrors json.JSONDecodeError: what() is the bare reason ("Expecting value"); the host error
// adds ": line L column C (char P)" from the document and the offset.
class JsonDecodeError : public ValueError {
public:
    JsonDecodeError(const std::string& msg, std::string doc, std::size_t pos)
        : ValueError(msg), doc_(std::move(doc)), pos_(pos) {}
    const std::string& doc() const { return doc_; }
    std::size_t pos() const { return pos_; }

private:
    std::string doc_;
    std::size_t pos_;
};

// An error the host's own code raised where the core called it (a Python callback's
// exception). Its class's name and its text are taken, as the host's traceback prints them,
// where the error was caught, so that describing it later (a log record written at exit, on
// a thread the host may no longer serve) never enters the host again. Deliberately no Error:
// a handler of the core's own errors must not take it for one of them.
class HostError : public std::exception {
public:
    HostError(std::string typeName, std::string text)
        : typeName_(std::move(typeName)), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& typeName() const noexcept { return typeName_; }

private:
    std::string typeName_;
    std::string text_;
};

// The name the host's traceback gives the error `failure` reaches the host as: a host error's
// own, the host type the binding raises for one of the core's ("ValueError",
// "FileNotFoundError", "json.decoder.JSONDecodeError"), or the one a C++ standard error is
// raised as ("MemoryError", "RuntimeError"). Never a C++ name.
std::string hostTypeName(const std::exception& failure);

}  // namespace orv
