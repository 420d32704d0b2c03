#include "kezBase_TimeSource.h"

#include "kezBase_Clock.h"

namespace kez {

namespace {

class TSteadyTimeSource final : public TkezTimeSource {
public:
    int64_t NowMs() const override { return TickCountMs(); }
};

} // namespace

const std::shared_ptr<TkezTimeSource>& SteadyTimeSource() {
    static const std::shared_ptr<TkezTimeSource> steady = std::make_shared<TSteadyTimeSource>();
    return steady;
}

} // namespace kez
