/* Keeps the helper object libraries non-empty while they have no other source. */
