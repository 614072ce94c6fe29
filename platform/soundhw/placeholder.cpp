// placeholder until the soundhw operations land
