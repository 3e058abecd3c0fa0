"""Configuration presets, validate_config and StreamingConfig."""

import json

import pytest

import halvex

WRONG_TYPE = "config must be a dict, JSON string, or preset name ('memory_optimized', 'performance_optimized')"


def test_all_order_so_far():
    assert halvex._halvex.__all__[8:12] == [
        "StreamingConfig",
        "memory_optimized",
        "performance_optimized",
        "validate_config",
    ]


def test_presets_shape_and_values():
    mem = halvex.memory_optimized()
    perf = halvex.performance_optimized()
    assert list(mem) == ["storage", "memory", "query", "performance"]
    assert mem["memory"]["max_memory"] == 268435456
    assert mem["storage"]["compression"]["algorithm"] == "Zstd"
    assert perf["memory"]["max_memory"] == 4294967296
    assert perf["storage"]["compression"]["algorithm"] == "Lz4"
    assert list(mem["memory"]["block_cache"]) == ["enabled", "max_size", "policy"]
    assert mem["query"]["max_execution_time"] == {"secs": 300, "nanos": 0}
    differing = {
        ("storage", "max_sstable_size"),
        ("storage", "memtable_size_threshold"),
        ("storage", "io_threads"),
        ("memory", "max_memory"),
    }
    for section, key in differing:
        assert section in mem and key in mem[section]
    again = halvex.memory_optimized()
    assert again == mem and again is not mem
    again["memory"]["max_memory"] = 1
    assert halvex.memory_optimized()["memory"]["max_memory"] == 268435456


@pytest.mark.parametrize(
    "config",
    [
        halvex.memory_optimized(),
        "performance_optimized",
        "memory_optimized",
        json.dumps(halvex.performance_optimized()),
    ],
)
def test_validate_config_accepts(config):
    assert halvex.validate_config(config) is True
    assert halvex.validate_config(config=config) is True


@pytest.mark.parametrize(
    "config,exc,message",
    [
        (None, ValueError, WRONG_TYPE),
        (b"memory_optimized", ValueError, WRONG_TYPE),
        (42, ValueError, WRONG_TYPE),
        ("Memory_Optimized", ValueError, "Invalid config: not a preset name and invalid JSON: "),
        (" memory_optimized", ValueError, "Invalid config: not a preset name and invalid JSON: "),
        ({"memory": {"max_memory": 0}}, ValueError, "Invalid config dict: "),
        ({"a": {1, 2}}, TypeError, None),
    ],
)
def test_validate_config_refuses(config, exc, message):
    with pytest.raises(exc) as info:
        halvex.validate_config(config)
    if exc is ValueError and message == WRONG_TYPE:
        assert str(info.value) == message
    elif message:
        assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "mutate,message",
    [
        (lambda d: d["memory"].__setitem__("max_memory", 0), "Configuration error: max_memory must be greater than 0"),
        (lambda d: d["storage"].__setitem__("block_size", 0), "Configuration error: block_size must be greater than 0"),
        (
            lambda d: d["storage"].__setitem__("bloom_filter_fp_rate", 1.0),
            "Configuration error: bloom_filter_fp_rate must be between 0 and 1",
        ),
        (lambda d: d["memory"].__setitem__("max_memory", 1024), "Configuration error: total cache size exceeds max_memory"),
    ],
)
def test_validation_messages(mutate, message):
    config = halvex.memory_optimized()
    mutate(config)
    with pytest.raises(ValueError) as info:
        halvex.validate_config(config)
    assert str(info.value) == message


def test_enumeration_names_are_exact():
    config = halvex.memory_optimized()
    config["storage"]["compression"]["algorithm"] = "zstd"
    with pytest.raises(ValueError, match="^Invalid config dict: "):
        halvex.validate_config(config)


def test_config_docstrings():
    assert halvex.memory_optimized.__text_signature__ == "()"
    assert halvex.memory_optimized.__doc__.startswith("Returns a memory-optimized configuration preset as a Python dict.")
    assert halvex.validate_config.__text_signature__ == "(config)"


def test_streaming_config_defaults_and_repr():
    cls = halvex.StreamingConfig
    assert cls.__module__ == "halvex" and cls.__name__ == "StreamingConfig"
    assert cls.__text_signature__ == "(buffer_size=1024, chunk_size=10000)"
    config = cls()
    assert (config.buffer_size, config.chunk_size) == (1024, 10000)
    assert repr(config) == "StreamingConfig(buffer_size=1024, chunk_size=10000)"
    assert cls.buffer_size.__doc__ == "Number of rows to buffer in memory during streaming (default: 1024)."
    assert cls(512, chunk_size=1000).chunk_size == 1000
    assert cls(True).buffer_size == 1


@pytest.mark.parametrize(
    "args,kwargs,exc,message",
    [
        ((0, 0), {}, ValueError, "buffer_size must be greater than 0"),
        ((), {"chunk_size": 0}, ValueError, "chunk_size must be greater than 0"),
        ((-1,), {}, OverflowError, None),
        ((2**64,), {}, OverflowError, None),
        (("8",), {}, TypeError, "buffer_size"),
        ((1.5,), {}, TypeError, "buffer_size"),
        ((0, "x"), {}, TypeError, "chunk_size"),
        # None is not an integer: the defaults apply only when an argument is left out.
        ((None,), {}, TypeError, "buffer_size"),
        ((), {"chunk_size": None}, TypeError, "chunk_size"),
    ],
)
def test_streaming_config_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        halvex.StreamingConfig(*args, **kwargs)
    if message:
        assert message in str(info.value)


def test_streaming_config_setters():
    config = halvex.StreamingConfig()
    config.buffer_size = 0
    config.chunk_size = 0
    assert repr(config) == "StreamingConfig(buffer_size=0, chunk_size=0)"
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del config.chunk_size
    with pytest.raises(TypeError):
        config.buffer_size = "3"
    assert config.buffer_size == 0


class _RaisingIndex:
    """An integer-like object whose conversion itself fails."""

    def __index__(self):
        raise RuntimeError("index failed")


def test_streaming_config_keeps_the_conversion_error():
    # Only a value without an integer index is a TypeError; the error an
    # __index__ raises is the caller's and must reach them unchanged.
    with pytest.raises(RuntimeError, match="^index failed$"):
        halvex.StreamingConfig(_RaisingIndex())
    config = halvex.StreamingConfig()
    with pytest.raises(RuntimeError, match="^index failed$"):
        config.chunk_size = _RaisingIndex()
    assert config.chunk_size == 10000
