#include "query/select_stream.h"

namespace hx::query {

namespace stream_detail {
struct StreamState {};
}  // namespace stream_detail

StreamRoute stream_route(const SelectPlan&) { return StreamRoute::Producer; }

StreamingQueryResult::StreamingQueryResult(std::shared_ptr<stream_detail::StreamState> state)
    : state_(std::move(state)) {}
StreamingQueryResult::StreamingQueryResult(StreamingQueryResult&& other) noexcept = default;
StreamingQueryResult& StreamingQueryResult::operator=(StreamingQueryResult&& other) noexcept = default;
StreamingQueryResult::~StreamingQueryResult() = default;

void StreamingQueryResult::stop() {}

Result<std::optional<ResultRow>> StreamingQueryResult::next() {
  return fail(Error::unsupported_query("streaming is not built yet"));
}

std::uint64_t StreamingQueryResult::rows_received() const { return 0; }

Result<StreamingQueryResult> execute_streaming(std::shared_ptr<const SelectExecutor>, std::shared_ptr<const SelectPlan>,
                                               std::uint64_t, std::uint64_t) {
  return fail(Error::unsupported_query("streaming is not built yet"));
}

}  // namespace hx::query
