#pragma once

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvalynth {

// The owner of a subscription: any object, held weakly by the slot.
using EventOwner = boost::shared_ptr<const void>;

// A signal. Handlers run in connection order while their owner is alive; the
// slot may be connected to, disconnected from and emitted during an emit.
// Not thread-safe: one thread at a time uses a slot.
template <typename... Args>
class EventSlot {
 public:
  struct Handler {
    boost::weak_ptr<const void> owner;
    std::function<void(Args...)> fn;
  };

  EventSlot() = default;
  EventSlot(const EventSlot&) = delete;
  EventSlot& operator=(const EventSlot&) = delete;

  void connect(const EventOwner& owner, std::function<void(Args...)> fn) {
    Handler entry{owner, std::move(fn)};
    if (emitDepth_ > 0) {
      pending_.push_back(std::move(entry));
      needsPurge_ = true;
    } else {
      handlers_.push_back(std::move(entry));
    }
  }

  // Calls object->method, passing the slot's arguments when it takes them.
  template <typename T, typename U, typename... MethodArgs>
  void then(const EventOwner& owner, T* object, void (U::*method)(MethodArgs...)) {
    static_assert(std::is_base_of_v<U, T>);
    if constexpr (sizeof...(MethodArgs) == 0) {
      connect(owner, [object, method](Args...) { (object->*method)(); });
    } else {
      connect(owner, [object, method](Args... args) { (object->*method)(args...); });
    }
  }

  template <typename F>
    requires std::is_invocable_v<F&>
  void then(const EventOwner& owner, F fn) {
    connect(owner, [fn = std::move(fn)](Args...) mutable { fn(); });
  }

  void emit(Args... args) {
    ++emitDepth_;
    const std::size_t end = handlers_.size();
    try {
      for (std::size_t i = 0; i < end; ++i) {
        EventOwner alive = handlers_[i].owner.lock();
        if (!alive) {
          needsPurge_ = true;
          continue;
        }
        // The list cannot move while emitting: new entries wait in pending_.
        handlers_[i].fn(args...);
      }
    } catch (...) {
      --emitDepth_;
      throw;
    }
    --emitDepth_;
    purge();
  }

  void disconnect(const EventOwner& owner) {
    const void* target = owner.get();
    std::erase_if(pending_, [&](const Handler& h) { return isDeadOrOwnedBy(h, target); });
    if (emitDepth_ > 0) {
      for (Handler& h : handlers_) {
        auto locked = h.owner.lock();
        if (locked && locked.get() == target) h.owner.reset();
      }
    } else {
      std::erase_if(handlers_, [&](const Handler& h) { return isDeadOrOwnedBy(h, target); });
    }
  }

  // Removes every handler; during an emit the handlers not yet called are
  // skipped, so the slot's owner may go away from inside one of them.
  void disconnectAll() {
    pending_.clear();
    if (emitDepth_ > 0) {
      for (Handler& h : handlers_) h.owner.reset();
      needsPurge_ = true;
    } else {
      handlers_.clear();
    }
  }

  std::size_t handlerCount() const { return handlers_.size() + pending_.size(); }
  // The handlers whose owner is still alive.
  std::size_t liveHandlerCount() const {
    auto alive = [](const Handler& h) { return !h.owner.expired(); };
    return static_cast<std::size_t>(std::count_if(handlers_.begin(), handlers_.end(), alive) +
                                    std::count_if(pending_.begin(), pending_.end(), alive));
  }

 private:
  static bool isDeadOrOwnedBy(const Handler& h, const void* target) {
    auto locked = h.owner.lock();
    return !locked || locked.get() == target;
  }

  void purge() {
    if (!needsPurge_ || emitDepth_ != 0) return;
    std::erase_if(handlers_, [](const Handler& h) { return !h.owner.lock(); });
    for (Handler& h : pending_) handlers_.push_back(std::move(h));
    pending_.clear();
    needsPurge_ = false;
  }

  // Destroyed in reverse order: pending entries before active ones.
  std::vector<Handler> handlers_;
  std::vector<Handler> pending_;
  std::int32_t emitDepth_ = 0;
  bool needsPurge_ = false;
};

// An argument-less slot made through shared ownership, so that another party
// can hold it weakly.
template <typename... Args>
class Event : public EventSlot<Args...> {};

// Gives a subscriber one lifetime token to pass as the owner of its
// subscriptions: they all end when the provider is destroyed.
class EventTokenProvider {
 public:
  EventOwner getToken() {
    if (!token_) token_ = boost::make_shared<int>(0);
    return token_;
  }

 private:
  boost::shared_ptr<int> token_;
};

}  // namespace corvalynth
