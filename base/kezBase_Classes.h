// Root types shared by every layer: the polymorphic root, byte arrays, event properties and enum sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kez {

/// The polymorphic root: every event passes its raiser as a TObject*.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    TObject(TObject&&) = default;
    TObject& operator=(TObject&&) = default;
    virtual ~TObject() = default;
};

/// A block of octets that owns them.
using TBytes = std::vector<uint8_t>;
/// Read-only view over received octets; a TBytes converts to it implicitly.
using TBytesView = std::span<const uint8_t>;
/// One block to send, given as pieces that lie apart in memory: a message's framing of its own and its body
/// where the caller keeps it, written without first copying them together.
using TBytesPieces = std::span<const TBytesView>;

/// The octets of all the pieces together.
inline size_t PiecesSize(TBytesPieces aPieces) noexcept {
    size_t size = 0;
    for (const TBytesView piece : aPieces)
        size += piece.size();
    return size;
}

/// The pieces copied together, for a writer that takes one block.
inline TBytes JoinPieces(TBytesPieces aPieces) {
    TBytes block;
    block.reserve(PiecesSize(aPieces));
    for (const TBytesView piece : aPieces)
        block.insert(block.end(), piece.begin(), piece.end());
    return block;
}

/// An event property: assign a callable or nullptr; Fire does nothing while unassigned, so raising an
/// optional event stays a single line everywhere.
template <typename Signature>
class TkezEvent;

template <typename R, typename... Args>
/// The event property for one handler signature (see TkezEvent).
class TkezEvent<R(Args...)> {
public:
    /// Unassigned.
    TkezEvent() = default;
    /// Unassigned.
    TkezEvent(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<std::is_invocable_r_v<R, F&, Args...> &&
                                                      !std::is_same_v<std::decay_t<F>, TkezEvent>>>
    /// Assigned to any callable with the event's signature (a lambda, a function, a bound member).
    TkezEvent(F&& aHandler) : FHandler(std::forward<F>(aHandler)) {}

    /// Unassigns the handler.
    TkezEvent& operator=(std::nullptr_t) {
        FHandler = nullptr;
        return *this;
    }
    template <typename F, typename = std::enable_if_t<std::is_invocable_r_v<R, F&, Args...> &&
                                                      !std::is_same_v<std::decay_t<F>, TkezEvent>>>
    /// Replaces the handler. Not synchronised with a raise on another thread: assign before the events can
    /// come.
    TkezEvent& operator=(F&& aHandler) {
        FHandler = std::forward<F>(aHandler);
        return *this;
    }

    /// Whether a handler is assigned.
    explicit operator bool() const noexcept { return static_cast<bool>(FHandler); }

    template <typename... CallArgs>
    /// Calls the handler when one is assigned; what it raises passes through.
    void Fire(CallArgs&&... aArgs) const {
        if (FHandler) FHandler(std::forward<CallArgs>(aArgs)...);
    }
    template <typename... CallArgs>
    /// Calls the handler and returns its result; unassigned, it raises std::bad_function_call.
    R operator()(CallArgs&&... aArgs) const {
        return FHandler(std::forward<CallArgs>(aArgs)...);
    }

private:
    std::function<R(Args...)> FHandler;
};

/// An event that passes its raiser alone.
using TNotifyEvent = TkezEvent<void(TObject* Sender)>;

/// A set over an unscoped enumeration of at most Capacity values, as a bit mask.
template <typename E>
class TkezSet {
    static_assert(std::is_enum_v<E>);

public:
    /// Enumerations of up to this many values.
    static constexpr unsigned Capacity = 128;

    /// The empty set.
    constexpr TkezSet() noexcept = default;
    /// The set of the values listed.
    constexpr TkezSet(std::initializer_list<E> aValues) noexcept {
        for (E v : aValues)
            Include(v);
    }

    /// Adds aValue.
    constexpr void Include(E aValue) noexcept { FWords[Word(aValue)] |= Bit(aValue); }
    /// Removes aValue.
    constexpr void Exclude(E aValue) noexcept { FWords[Word(aValue)] &= ~Bit(aValue); }
    /// Whether aValue is in the set.
    constexpr bool Contains(E aValue) const noexcept { return (FWords[Word(aValue)] & Bit(aValue)) != 0; }
    /// Whether the set holds no value.
    constexpr bool Empty() const noexcept { return FWords[0] == 0 && FWords[1] == 0; }
    /// Whether the two sets share a value.
    constexpr bool Intersects(const TkezSet& aOther) const noexcept {
        return (FWords[0] & aOther.FWords[0]) != 0 || (FWords[1] & aOther.FWords[1]) != 0;
    }

    /// Same values.
    friend constexpr bool operator==(const TkezSet&, const TkezSet&) noexcept = default;

private:
    static constexpr unsigned Index(E aValue) noexcept {
        return static_cast<unsigned>(static_cast<std::underlying_type_t<E>>(aValue));
    }
    static constexpr size_t Word(E aValue) noexcept { return Index(aValue) / 64; }
    static constexpr uint64_t Bit(E aValue) noexcept { return uint64_t{1} << (Index(aValue) % 64); }
    std::array<uint64_t, 2> FWords{};
};

} // namespace kez

// Declares a property: the field F<Name> with an optional initialiser, the getter Name() and the setter
// SetName(value). Use it inside a public section; it leaves the class in public access.
#define KEZ_PROPERTY(Type, Name, ...)                                                                        \
private:                                                                                                     \
    Type F##Name{__VA_ARGS__};                                                                               \
                                                                                                             \
public:                                                                                                      \
    const Type& Name() const noexcept { return F##Name; }                                                    \
    void Set##Name(Type aValue) { F##Name = std::move(aValue); }
