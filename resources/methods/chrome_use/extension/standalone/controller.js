placeholder until the real file is merged
