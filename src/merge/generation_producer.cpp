#include "merge/generation_producer.h"

#include <thread>
#include <variant>

#include "runtime/channel.h"
#include "runtime/thread_name.h"
#include "sstable/partition_walk.h"

namespace hx {

namespace {

struct CleanEnd {};
using ProducerMessage = std::variant<Partition, Error, CleanEnd>;

class ProducerSource final : public PartitionSource {
 public:
  ProducerSource(std::shared_ptr<const ColumnLayout> layout,
                 std::function<Status(const std::function<bool(Partition&&)>&)> produce, size_t capacity)
      : layout_(std::move(layout)), channel_(runtime::make_channel<ProducerMessage>(capacity)) {
    // The thread holds its own reference to the channel: whatever happens to
    // this source, the channel outlives the last send.
    thread_ = std::thread([channel = channel_, produce = std::move(produce)]() mutable {
      runtime::set_current_thread_name("halvex-merge");
      struct CloseOnExit {
        runtime::Channel<ProducerMessage>& c;
        ~CloseOnExit() { c.close_senders(); }
      } close{*channel};
      try {
        const Status ended = produce([&](Partition&& p) { return channel->send(ProducerMessage(std::move(p))); });
        if (ended) {
          channel->send(ProducerMessage(CleanEnd{}));
        } else {
          channel->send(ProducerMessage(ended.error()));
        }
      } catch (...) {
        // Nothing is sent: the receiver sees the channel close without an
        // end and fails the merge.
      }
    });
  }

  ~ProducerSource() override {
    channel_->close_receiver();
    if (thread_.joinable()) thread_.join();
  }

  Result<std::optional<Partition>> next() override {
    std::optional<ProducerMessage> m = channel_->recv();
    if (!m) {
      return fail(Error::storage("streaming merge producer error: the producer stopped without finishing its input"));
    }
    if (auto* p = std::get_if<Partition>(&*m)) return std::optional<Partition>(std::move(*p));
    if (auto* e = std::get_if<Error>(&*m)) {
      return fail(Error::storage("streaming merge producer error: " + e->to_string()));
    }
    return std::optional<Partition>();
  }

  const ColumnLayout& layout() const override { return *layout_; }

 private:
  std::shared_ptr<const ColumnLayout> layout_;
  std::shared_ptr<runtime::Channel<ProducerMessage>> channel_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PartitionSource> start_producer(std::shared_ptr<const ColumnLayout> layout,
                                                std::function<Status(const std::function<bool(Partition&&)>&)> produce,
                                                size_t capacity) {
  return std::make_unique<ProducerSource>(std::move(layout), std::move(produce), capacity);
}

std::unique_ptr<PartitionSource> start_generation_producer(GenerationInput input, size_t capacity) {
  // The layout lives as long as the decoder; the source keeps both.
  std::shared_ptr<const ColumnLayout> layout(input.decoder, &input.decoder->layout());
  return start_producer(
      std::move(layout),
      [input](const std::function<bool(Partition&&)>& send) -> Status {
        WalkOptions options;
        // Ties between equal cells are settled on their stored bytes, and
        // counters merge their contexts.
        options.keep_raw_values = true;
        auto walked = walk_partitions(*input.reader, *input.decoder, options, [&](Partition& p) -> Status {
          if (!send(std::move(p))) return fail(Error::invalid_state("merge stopped reading"));
          return {};
        });
        if (!walked) return fail(walked.error());
        return {};
      },
      capacity);
}

Result<std::uint64_t> merge_generations(const std::vector<GenerationInput>& inputs, const ColumnLayout& layout,
                                        const MergeOptions& options, const std::function<Status(Partition&)>& visit) {
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.reserve(inputs.size());
  for (const GenerationInput& input : inputs) sources.push_back(start_generation_producer(input));
  PartitionMerge merge(std::move(sources), layout, options);
  std::uint64_t partitions = 0;
  for (;;) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, merge.next());
    if (!p) break;
    if (!p->static_row && p->unfiltereds.empty()) continue;
    ++partitions;
    HX_TRY(visit(*p));
  }
  return partitions;
}

}  // namespace hx
