// Replaced by the filesystem sources.
