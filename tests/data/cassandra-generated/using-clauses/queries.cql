-- The rows the taken writes left, with each value's write time and TTL.
SELECT k, c, v, writetime(v), ttl(v), ts FROM uc.t;
