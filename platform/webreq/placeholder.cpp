// placeholder until the webreq operations land
