// What a part of a program built on the engine hears of it: a hook for each event the list routes to the
// parts (Connection, Channel and Observe), every hook with a default that does nothing, so that a part
// overrides only what it minds. The component calls its parts' hooks, in their order, before it raises its
// own event.
#pragma once

#include "kezAMQP_EventList.h"

namespace kez {

/// The hooks of the engine's events; TEngine is the engine type that raised them, as its owner made it.
template <typename TEngine>
class TkezAMQPObserver {
public:
    virtual ~TkezAMQPObserver() = default;

// A default hook names its parameters for the reader and uses none of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KEZ_AMQP_HOOK(aRoute, aName, aType, aThread, aParameters)                                            \
    KEZ_AMQP_IF_ROUTE(HOOK, aRoute, virtual void aName(KEZ_AMQP_PREPEND(TEngine& aEngine, aParameters)){})
    KEZ_AMQP_EVENTS(KEZ_AMQP_HOOK)
#undef KEZ_AMQP_HOOK
#pragma GCC diagnostic pop
};

} // namespace kez
