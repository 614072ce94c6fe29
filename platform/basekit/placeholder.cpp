// placeholder until the basekit operations land
