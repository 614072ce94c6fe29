// placeholder until the boxinfo operations land
